/*
 * Checks the text exchanged with GitHub: the URLs, commit messages and JSON bodies that are sent,
 * and the file answers and listings that are read back. The contents listing and the tree listing
 * are different JSON but both become a DirectoryListing, so their tables share ListingCase and
 * namesOf. The readers return nothing for a body that is not the complete JSON they expect, which
 * stays apart from a listing without notes. Single entries that do not fit are skipped, and the
 * rest still counts.
 */
#include "remote/github_wire.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vesk {
namespace {

// Must end in "/contents" with no slash after it, because the tree and archive URLs are made by
// replacing that ending.
constexpr const char* kApi = "https://api.github.com/repos/alice/notes/contents";

TEST(GitHubNoteUrl, EscapesTheNameAsOneSegment) {
  const std::pair<const char*, const char*> cases[] = {
      {"todo.md", "/todo.md"},
      {"sub/todo.md", "/sub%2Ftodo.md"},
      {"my notes/\xC3\xA9.md", "/my%20notes%2F%C3%A9.md"},
      {"$&+:=@.md", "/$&+:=@.md"},
      {"a;b,c?d#e%f.md", "/a%3Bb%2Cc%3Fd%23e%25f.md"},
      {"/x.md", "/%2Fx.md"},
      {"./c.md", "/.%2Fc.md"},
      {"README.MD.md", "/README.MD.md"},
  };
  for (const auto& [noteName, path] : cases) {
    EXPECT_EQ(gitHubNoteUrl(kApi, noteName), std::string(kApi) + path) << noteName;
  }
}

TEST(CommitMessages, NameTheNoteAsGiven) {
  std::tm time{};
  time.tm_year = 2024 - 1900;
  // std::tm counts months from 0 and years from 1900, so 0 is printed as 01 and the 11 below as
  // 12.
  time.tm_mon = 0;
  time.tm_mday = 2;
  time.tm_hour = 3;
  time.tm_min = 4;
  time.tm_sec = 5;
  EXPECT_EQ(updateMessage("sub/a <b>.md", time), "vesk: update sub/a <b>.md 2024-01-02 03:04:05");
  time.tm_mon = 11;
  time.tm_mday = 31;
  time.tm_hour = 23;
  time.tm_min = 59;
  time.tm_sec = 58;
  EXPECT_EQ(updateMessage("a.md", time), "vesk: update a.md 2024-12-31 23:59:58");
  // Unlike an update, a deletion carries no time in its message.
  EXPECT_EQ(deleteMessage("my note.md"), "vesk: delete my note.md");
}

TEST(RequestBodies, ExactBytes) {
  EXPECT_EQ(
      pushBody("hello", "vesk: update a.md 2024-01-02 03:04:05", "3b18e512"),
      R"({"content":"aGVsbG8=","message":"vesk: update a.md 2024-01-02 03:04:05","sha":"3b18e512"})");
  // An empty sha leaves the member out, which is how GitHub is asked to create a file rather than
  // replace one. deleteBody below writes the member even when it is empty.
  EXPECT_EQ(pushBody("hello", "vesk: update a.md 2024-01-02 03:04:05", ""),
            R"({"content":"aGVsbG8=","message":"vesk: update a.md 2024-01-02 03:04:05"})");
  // Empty content still has its member, so an empty note can be stored.
  EXPECT_EQ(pushBody("", "m", ""), R"({"content":"","message":"m"})");
  EXPECT_EQ(pushBody(std::string("\0\xFF\n", 3), "vesk: update <&>\".md", "s"),
            R"({"content":"AP8K","message":"vesk: update \u003c\u0026\u003e\".md","sha":"s"})");
  EXPECT_EQ(deleteBody("vesk: delete a.md", "3b18e512"),
            R"({"message":"vesk: delete a.md","sha":"3b18e512"})");
  EXPECT_EQ(deleteBody("vesk: delete a.md", ""), R"({"message":"vesk: delete a.md","sha":""})");
}

TEST(GitHubTreeUrl, ReplacesTheTrailingContents) {
  EXPECT_EQ(gitHubTreeUrl(kApi), "https://api.github.com/repos/alice/notes/git/trees/HEAD");
  // Only the last "contents" is replaced; an earlier segment of that name stays.
  EXPECT_EQ(gitHubTreeUrl("http://127.0.0.1:8000/repos/a/contents/x/contents"),
            "http://127.0.0.1:8000/repos/a/contents/x/git/trees/HEAD");
  // The ending must match exactly: a slash after it, a further segment or another case gives no
  // tree URL. chooseEngine keeps the trailing slash of a given GIT_API, so callers must expect
  // nothing for such a base.
  EXPECT_EQ(gitHubTreeUrl("https://api.github.com/repos/alice/notes/contents/"), std::nullopt);
  EXPECT_EQ(gitHubTreeUrl("https://api.github.com/repos/alice/notes/contents/sub"), std::nullopt);
  EXPECT_EQ(gitHubTreeUrl("https://api.github.com/repos/alice/notes/Contents"), std::nullopt);
  EXPECT_EQ(gitHubTreeUrl(""), std::nullopt);
  // A tree named by the answer of another is one escaped segment, whatever it holds.
  EXPECT_EQ(gitHubTreeUrl(kApi, "4e506bc755a07a77d9fde6d5bbccb6255811ddec"),
            "https://api.github.com/repos/alice/notes/git/trees/"
            "4e506bc755a07a77d9fde6d5bbccb6255811ddec");
  // The question mark is escaped too, so the text cannot start a query of its own.
  EXPECT_EQ(gitHubTreeUrl(kApi, "../../x?recursive=1"),
            "https://api.github.com/repos/alice/notes/git/trees/..%2F..%2Fx%3Frecursive=1");
}

TEST(GitHubArchiveUrl, ReplacesTheTrailingContents) {
  // HEAD stands for the default branch, so no branch name has to be known.
  EXPECT_EQ(gitHubArchiveUrl(kApi), "https://api.github.com/repos/alice/notes/tarball/HEAD");
  EXPECT_EQ(gitHubArchiveUrl("https://api.github.com/repos/alice/notes/contents/sub"),
            std::nullopt);
}

struct FileCase {
  const char* what;
  const char* body;
  std::optional<FileObject> object;  // nothing: no file answer
};

// Any complete JSON object is read, and members that are missing or of the wrong type stay empty.
// An error object therefore gives an empty FileObject and not nothing, so a value alone does not
// prove that a file was answered.
TEST(ReadFileObject, TakesContentShaAndEncoding) {
  // The content is still base64 here, with GitHub's line feeds in it; decoding is left to the
  // caller. A large file comes with empty content, and its encoding "none" and its size tell it
  // from an empty one. Of two members with the same name the last counts, even a null, but the
  // exact spelling beats another case in either order: "Content":"eW8=" before "content":"aGk="
  // reads as "aGk=".
  const FileCase cases[] = {
      {"a file answer",
       R"({"name":"a.md","sha":"3b18e512","size":5,"content":"aGVs\nbG8=\n","encoding":"base64",)"
       R"("_links":{"self":"x"}})",
       FileObject{"aGVs\nbG8=\n", "3b18e512", "base64", 5}},
      {"too large for the contents API",
       R"({"sha":"s","size":104857600,"content":"","encoding":"none"})",
       FileObject{"", "s", "none", 104857600}},
      {"a size that is no count is none", R"({"sha":"s","size":-1})",
       FileObject{"", "s", "", std::nullopt}},
      {"an error object", R"({"message":"Bad credentials","status":"401"})", FileObject{}},
      {"content that is no base64 is handed on as it is", R"({"content":"a$b=","sha":"s"})",
       FileObject{"a$b=", "s", "", std::nullopt}},
      {"escapes in strings", R"({"content":"aGVs\nbG8=\u000a","sha":"\u0033b"})",
       FileObject{"aGVs\nbG8=\n", "3b", "", std::nullopt}},
      {"members that are no strings read as empty",
       R"({"content":null,"sha":42,"encoding":["base64"]})", FileObject{}},
      {"a later member of the same name counts", R"({"content":"aGk=","content":"eW8="})",
       FileObject{"eW8=", "", "", std::nullopt}},
      {"a later null counts too", R"({"content":"aGk=","content":null})", FileObject{}},
      {"the exact name wins over another case", R"({"content":"aGk=","CONTENT":"eW8="})",
       FileObject{"aGk=", "", "", std::nullopt}},
      {"the exact name wins when it comes later", R"({"Content":"eW8=","content":"aGk="})",
       FileObject{"aGk=", "", "", std::nullopt}},
      {"another case alone counts", R"({"SHA":"s","Encoding":"base64"})",
       FileObject{"", "s", "base64", std::nullopt}},
      {"white space around the object", " \n{\"sha\":\"s\"}\r\n ",
       FileObject{"", "s", "", std::nullopt}},
      {"empty body", "", std::nullopt},
      {"cut short", R"({"content":"aGVs)", std::nullopt},
      {"an array", R"([{"content":"aGVsbG8="}])", std::nullopt},
      {"a string", R"("aGVsbG8=")", std::nullopt},
      {"text after the object", R"({"sha":"s"} x)", std::nullopt},
      {"invalid UTF-8 in a string", "{\"sha\":\"\xFF\"}", std::nullopt},
  };
  for (const FileCase& c : cases) {
    const std::optional<FileObject> object = readFileObject(c.body);
    // Has to be an ASSERT: once both sides agree, the check of object below also covers c.object,
    // and no empty optional is dereferenced.
    ASSERT_EQ(object.has_value(), c.object.has_value()) << c.what;
    if (!object) continue;
    EXPECT_EQ(object->content, c.object->content) << c.what;
    EXPECT_EQ(object->sha, c.object->sha) << c.what;
    EXPECT_EQ(object->encoding, c.object->encoding) << c.what;
    EXPECT_EQ(object->size, c.object->size) << c.what;
  }
}

// The names of a listing, or nothing when there was none.
std::optional<std::vector<std::string>> namesOf(const std::optional<DirectoryListing>& listing) {
  if (!listing) return std::nullopt;
  std::vector<std::string> names;
  for (const ListedNote& note : listing->notes) names.push_back(note.name);
  return names;
}

// Used for contents and tree listings alike. Only names are compared, in order and with repeats;
// ids, counts and folders have tests of their own.
struct ListingCase {
  const char* what;
  const char* body;
  // Nothing means that the body is no listing, an empty vector that it is one without notes.
  std::optional<std::vector<std::string>> names;
};

TEST(ReadNoteListing, KeepsTopLevelMarkdownFiles) {
  // A name must end in ".md" or ".md.age" in lower case, or be the key file itself. Only a whole
  // ".." element between slashes drops a name, so "a/../b.md" goes and "a..b.md" stays. Member
  // names match in any case, but the value "File" is not "file". An entry of the wrong shape costs
  // only itself, whereas a body cut short costs the whole listing, even the entries that were
  // complete.
  const ListingCase cases[] = {
      {"directory, upper-case suffix, two notes",
       R"([{"name":"dir","type":"dir"},{"name":"README.MD","type":"file"},)"
       R"({"name":"notes.md","type":"file"},{"name":"todo.md","type":"file"}])",
       std::vector<std::string>{"notes.md", "todo.md"}},
      {"order kept, repeats kept",
       R"([{"name":"b.md","type":"file"},{"name":"a.md","type":"file"},{"name":"b.md","type":"file"}])",
       std::vector<std::string>{"b.md", "a.md", "b.md"}},
      {"only type \"file\"",
       R"([{"name":"a.md","type":"dir"},{"name":"b.md","type":"symlink"},)"
       R"({"name":"c.md","type":"File"},{"name":"d.md"},{"name":"e.md","type":"file"}])",
       std::vector<std::string>{"e.md"}},
      {"\"..\" elements dropped, other dots kept",
       R"([{"name":"..","type":"file"},{"name":"../a.md","type":"file"},)"
       R"({"name":"a/../b.md","type":"file"},{"name":"a..b.md","type":"file"},)"
       R"({"name":"...md","type":"file"},{"name":".md","type":"file"}])",
       std::vector<std::string>{"a..b.md", "...md", ".md"}},
      {"members matched regardless of case", R"([{"NAME":"a.md","Type":"file"}])",
       std::vector<std::string>{"a.md"}},
      {"names not ending in .md",
       R"([{"name":"md","type":"file"},{"name":"a.md.txt","type":"file"},{"name":"a.Md","type":"file"}])",
       std::vector<std::string>{}},
      {"entries that are no objects, names that are no strings",
       R"([null,"a.md",["b.md"],{"name":7,"type":"file"},{"name":"c.md","type":"file"}])",
       std::vector<std::string>{"c.md"}},
      {"encrypted notes and the store's key at the top, no other key",
       R"([{"name":"a.md.age","type":"file"},{"name":".vesk-key.age","type":"file"},)"
       R"({"name":"x.vesk-key.age","type":"file"},{"name":"a.age","type":"file"}])",
       std::vector<std::string>{"a.md.age", ".vesk-key.age"}},
      {"a name with a control byte is handed on for the name check",
       R"([{"name":"a\u001b.md","type":"file"}])", std::vector<std::string>{"a\x1b.md"}},
      {"empty directory", "[]", std::vector<std::string>{}},
      {"error object", R"({"message":"Not Found","documentation_url":"x"})", std::nullopt},
      {"cut short", R"([{"name":"a.md","type":"file"},{"name":"b.md","ty)", std::nullopt},
      {"empty body", "", std::nullopt},
  };
  for (const ListingCase& c : cases) {
    EXPECT_EQ(namesOf(readNoteListing(c.body)), c.names) << c.what;
  }
}

TEST(ReadNoteListing, KeepsEachNotesShaAndCountsEveryEntry) {
  const std::optional<DirectoryListing> listing = readNoteListing(
      R"([{"name":"a.md","type":"file","sha":"e69de29bb2d1d6434b8b29ae775ad8c2e48c5391"},)"
      R"({"name":"sub","type":"dir","sha":"d1"},{"name":"b.md","type":"file"},)"
      R"({"name":"c.txt","type":"file","sha":"c1"}])");
  ASSERT_TRUE(listing.has_value());
  // b.md came without a sha and is still a note, with an empty id.
  const std::vector<ListedNote> expected = {
      {"a.md", "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391", ""}, {"b.md", "", ""}};
  EXPECT_EQ(listing->notes, expected);
  // Every entry counts, the folder and c.txt too, although only two became notes.
  EXPECT_EQ(listing->entryCount, 4u);
  EXPECT_FALSE(listing->truncated);
}

TEST(ReadTreeListing, KeepsMarkdownBlobsNamedByPath) {
  // Trees say "path" and "blob" where contents listings say "name" and "file". Git stores a
  // symbolic link as a blob, so the type cannot tell it from a file and the mode 120000 has to; an
  // entry without a mode is still taken. The "commit" entry, a submodule, is no note even with a
  // name in .md.
  const ListingCase cases[] = {
      {"blobs only",
       R"({"sha":"t","tree":[{"path":"a.md","type":"blob","sha":"1"},)"
       R"({"path":"sub","type":"tree","sha":"2"},{"path":"b.md","type":"tree"},)"
       R"({"path":"m.md","type":"commit"},{"path":"c.md","type":"blob"}],"truncated":false})",
       std::vector<std::string>{"a.md", "c.md"}},
      {"the listing filter holds",
       R"({"tree":[{"path":"..","type":"blob"},{"path":"../x.md","type":"blob"},)"
       R"({"path":"a..b.md","type":"blob"},{"path":"A.MD","type":"blob"},)"
       R"({"path":"x.md.txt","type":"blob"},{"path":".md","type":"blob"}]})",
       std::vector<std::string>{"a..b.md", ".md"}},
      {"symbolic links are no notes",
       R"({"tree":[{"path":"link.md","mode":"120000","type":"blob"},)"
       R"({"path":"exec.md","mode":"100755","type":"blob"}]})",
       std::vector<std::string>{"exec.md"}},
      {"\"name\" is not the tree's member", R"({"tree":[{"name":"a.md","type":"blob"}]})",
       std::vector<std::string>{}},
      {"empty tree", R"({"tree":[]})", std::vector<std::string>{}},
      {"no tree member", R"({"sha":"t","truncated":false})", std::nullopt},
      {"a tree that is no array", R"({"tree":{"path":"a.md","type":"blob"}})", std::nullopt},
      {"a contents listing", R"([{"name":"a.md","type":"file"}])", std::nullopt},
      {"error object", R"({"message":"Not Found"})", std::nullopt},
      {"cut short", R"({"tree":[{"path":"a.md","type":"blob"},{"pa)", std::nullopt},
      {"empty body", "", std::nullopt},
  };
  for (const ListingCase& c : cases) {
    EXPECT_EQ(namesOf(readTreeListing(c.body)), c.names) << c.what;
  }
}

TEST(ReadTreeListing, TakesShaEntryCountAndTheTruncatedFlag) {
  const std::optional<DirectoryListing> listing = readTreeListing(
      R"({"sha":"t","url":"u","tree":[{"path":"a.md","mode":"100644","type":"blob",)"
      R"("sha":"ce013625030ba8dba906f756967f9e9ca394464a","size":6},)"
      R"({"path":"sub","mode":"040000","type":"tree","sha":"d1"}],"truncated":true})");
  ASSERT_TRUE(listing.has_value());
  const std::vector<ListedNote> expected = {
      {"a.md", "ce013625030ba8dba906f756967f9e9ca394464a", ""}};
  EXPECT_EQ(listing->notes, expected);
  // The folder is counted here as well, beside the one note.
  EXPECT_EQ(listing->entryCount, 2u);
  EXPECT_TRUE(listing->truncated);

  // Only the JSON value true sets the flag; the string "true" and the number 1 do not. The last
  // row puts the flag before the tree, so the order of members must not matter.
  const std::pair<const char*, bool> flags[] = {
      {R"({"tree":[],"truncated":false})", false},  {R"({"tree":[]})", false},
      {R"({"tree":[],"truncated":"true"})", false}, {R"({"tree":[],"truncated":1})", false},
      {R"({"truncated":true,"tree":[]})", true},
  };
  for (const auto& [body, truncated] : flags) {
    const std::optional<DirectoryListing> read = readTreeListing(body);
    ASSERT_TRUE(read.has_value()) << body;
    EXPECT_EQ(read->truncated, truncated) << body;
  }
}

TEST(ReadTreeListing, NamesNotesAndFoldersBelowThePrefixInTheirPlaces) {
  const std::optional<DirectoryListing> listing = readTreeListing(
      R"({"sha":"t1","tree":[{"path":"a.md","type":"blob","sha":"1"},)"
      R"({"path":"inner","type":"tree","sha":"d1"},{"path":"b.md","type":"blob","sha":"2"},)"
      R"({"path":"..","type":"tree","sha":"d2"},{"path":"x/..","type":"tree","sha":"d3"},)"
      R"({"path":"last","type":"tree","sha":"d4"}],"truncated":false})",
      "projects/");
  ASSERT_TRUE(listing.has_value());
  const std::vector<ListedNote> notes = {{"projects/a.md", "1", ""}, {"projects/b.md", "2", ""}};
  EXPECT_EQ(listing->notes, notes);
  // Folders with a ".." element are not walked: nothing in them may become a note.
  const std::vector<ListedFolder> folders = {{"projects/inner", "d1", 1},
                                             {"projects/last", "d4", 2}};
  // The last number is how many notes were kept before the folder: inner comes after a.md and has
  // 1, last comes after b.md too and has 2. With it a folder's notes can be put where the folder
  // stood in the listing.
  EXPECT_EQ(listing->folders, folders);
  // The id of the tree itself, not of one of its entries.
  EXPECT_EQ(listing->sha, "t1");
  // The note filter holds for the whole name: a prefix gives no key a place below the top.
  EXPECT_EQ(namesOf(readTreeListing(R"({"tree":[{"path":".vesk-key.age","type":"blob"},)"
                                    R"({"path":"a.md.age","type":"blob"}]})",
                                    "sub/")),
            (std::vector<std::string>{"sub/a.md.age"}));
}

TEST(ReadNoteListing, NamesEntriesBelowThePrefixAndKeepsItsFolders) {
  const std::optional<DirectoryListing> listing =
      readNoteListing(R"([{"name":"a.md","path":"notes/sub/a.md","type":"file","sha":"1"},)"
                      R"({"name":"deeper","path":"notes/sub/deeper","type":"dir","sha":"d1"}])",
                      "sub/");
  ASSERT_TRUE(listing.has_value());
  // The name is the given prefix and the entry's "name". The "path" member, "notes/sub/a.md", is
  // not used, as it would bring in the extra "notes/".
  EXPECT_EQ(listing->notes, (std::vector<ListedNote>{{"sub/a.md", "1", ""}}));
  // One note, a.md, comes before this folder, hence the 1.
  EXPECT_EQ(listing->folders, (std::vector<ListedFolder>{{"sub/deeper", "d1", 1}}));
}

}  // namespace
}  // namespace vesk
