/*
 * Checks the translation between note names and what a WebDAV server is sent or answers. One
 * direction builds URLs from the root URL, the configured folder and a note name; the other takes
 * the hrefs of a listing and gets back a note name, a sub-folder's URL or a decoded path. The
 * functions are called with literal strings and no server is contacted. An href that cannot be
 * used gives nullopt, which the tables keep apart from an empty string.
 */
#include "remote/webdav_wire.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vesk {
namespace {

// Has no trailing slash: the expected paths are appended to it and bring their own.
constexpr const char* kRoot = "https://h/dav";

struct UrlCase {
  const char* folder;
  const char* name;
  const char* path;  // what follows the root URL
};

// Slashes at the start of a name are dropped, those inside it are kept: "//a/b c.md" gives
// "/notes/a/b%20c.md", but "a//b.md" keeps both. The folder is joined as configured, so "/notes/"
// leads to "/notes//a.md". Dot elements are not resolved either.
TEST(WebDavNoteUrl, EscapesEachSegment) {
  const UrlCase cases[] = {
      {"/notes", "a.md", "/notes/a.md"},
      {"/notes", "my note.md", "/notes/my%20note.md"},
      {"/notes", "//a/b c.md", "/notes/a/b%20c.md"},
      {"/notes", "x;y,z.md", "/notes/x%3By%2Cz.md"},
      {"/notes", "a?b.md", "/notes/a%3Fb.md"},
      {"/notes", "a#b.md", "/notes/a%23b.md"},
      {"/notes", "100%.md", "/notes/100%25.md"},
      {"/notes", "a+b=c@d$e&f:g~h.md", "/notes/a+b=c@d$e&f:g~h.md"},
      {"/notes", "\xC3\xBC.md", "/notes/%C3%BC.md"},
      {"/notes", "a//b.md", "/notes/a//b.md"},
      {"/notes", "./c.md", "/notes/./c.md"},
      {"/notes", "sub/dir/c.md", "/notes/sub/dir/c.md"},
      {"/my notes", "a.md", "/my%20notes/a.md"},
      {"/notes/", "a.md", "/notes//a.md"},
      {"/", "a.md", "//a.md"},
      {"/n\xC3\xBC/x;y", "a.md", "/n%C3%BC/x%3By/a.md"},
      // The directory parts that push asks for.
      {"/notes", "a/b", "/notes/a/b"},
      {"/notes", "/", "/notes/"},
      {"/notes", "a", "/notes/a"},
  };
  for (const UrlCase& c : cases) {
    EXPECT_EQ(webDavNoteUrl(kRoot, c.folder, c.name), std::string(kRoot) + c.path)
        << c.folder << " + " << c.name;
  }
}

// Empty and "." elements vanish, so "a/./b//c.md" gives "a/b". A name without a folder gives ".",
// and one directly under a leading slash gives "/", never an empty string.
TEST(DirectoryPart, IsTheCleanedParentOrDot) {
  const std::pair<const char*, const char*> cases[] = {
      {"c.md", "."},     {"./c.md", "."},     {"././c.md", "."}, {"a/b/c.md", "a/b"},
      {"/c.md", "/"},    {"//c.md", "/"},     {"a//c.md", "a"},  {"a/./b//c.md", "a/b"},
      {"/a/c.md", "/a"}, {"a b/c.md", "a b"},
  };
  for (const auto& [noteName, directory] : cases) {
    EXPECT_EQ(directoryPart(noteName), directory) << noteName;
  }
}

// A slash is added even when the folder already ends in one, so "/notes/" is listed as "/notes//",
// the same doubling that webDavNoteUrl shows.
TEST(WebDavListingUrl, FolderAsTextWithBlanksAndNonAsciiEncoded) {
  EXPECT_EQ(webDavListingUrl(kRoot, "/notes"), "https://h/dav/notes/");
  EXPECT_EQ(webDavListingUrl(kRoot, "/notes/"), "https://h/dav/notes//");
  EXPECT_EQ(webDavListingUrl(kRoot, "/my notes/\xC3\xBC"), "https://h/dav/my%20notes/%C3%BC/");
  // Not escaped like a note URL: the rest of the folder goes out as written.
  EXPECT_EQ(webDavListingUrl(kRoot, "/a;b"), "https://h/dav/a;b/");
}

// The result is decoded, the form in which noteNameFromHref takes its root path: "/My%20Files" has
// to become "/My Files" before the two can be compared.
TEST(DecodedUrlPath, IsThePathOfTheRootUrl) {
  EXPECT_EQ(decodedUrlPath("https://app.koofr.net/dav/Koofr"), "/dav/Koofr");
  EXPECT_EQ(decodedUrlPath("http://127.0.0.1:8080/My%20Files"), "/My Files");
  EXPECT_EQ(decodedUrlPath("https://h"), "/");
}

struct HrefCase {
  const char* rootPath;
  const char* href;
  // nullopt means that the href names no note and the entry is to be passed over.
  std::optional<std::string> noteName;
};

// The href is decoded before it is judged, so "%2E%2E" is refused like ".." and "%2F" separates
// folders. The root path is taken off only as whole elements: "/dav/Koofr" does not match
// "/dav/Koofrx". A server may also leave the root path out, as in "/notes/a.md". Where the folder
// stands further inside the path, everything before it stays in the name: with no root path,
// "/dav/Koofr/notes/a.md" gives "dav/Koofr/notes/a.md", while "/other/a.md" lacks the folder and
// gives nothing. The ending .md is matched in lower case only.
TEST(NoteNameFromHref, FollowsTheListingSteps) {
  const HrefCase cases[] = {
      {"", "/notes/a.md", "a.md"},
      {"", "/notes/sub/b%20c.md", "sub/b c.md"},
      {"", "/notes//a.md", "a.md"},
      {"", "/notes/a%2Fb.md", "a/b.md"},
      {"", "/notes/a%2Emd", "a.md"},
      {"", "/notes/a%2emd", "a.md"},
      {"", "/notes/.md", ".md"},
      {"", "/notes.md", "notes.md"},
      {"", "/notes/a+b.md", "a+b.md"},
      {"", "/dav/Koofr/notes/a.md", "dav/Koofr/notes/a.md"},
      {"", "/notes/", std::nullopt},
      {"", "/notes/x.md/", std::nullopt},
      {"", "/notes/A.MD", std::nullopt},
      {"", "/other/a.md", std::nullopt},
      {"", "/notes/a%ZZ.md", std::nullopt},
      {"", "/notes/a%2.md", std::nullopt},
      {"", "/notes/../a.md", std::nullopt},
      {"", "/notes/sub/%2E%2E/a.md", std::nullopt},
      {"", "/notes/a.md ", std::nullopt},
      {"", "/notes/a.md\n", std::nullopt},
      {"", ".md", std::nullopt},
      {"", "x/notes/a.md", std::nullopt},  // a relative path names nothing
      {"", "https://h/notes/a.md", "a.md"},
      {"", "https://h/notes/../a.md", std::nullopt},
      {"", "https://h/notes/a.md?x=1#y", "a.md"},
      {"", "https://h/notes/a\x01.md", std::nullopt},  // no URL, and no absolute path either
      // With the root URL's path, as Koofr and most servers answer.
      {"/dav/Koofr", "/dav/Koofr/notes/a.md", "a.md"},
      {"/dav/Koofr", "/dav/Koofr/notes/a%20b.md", "a b.md"},
      {"/dav/Koofr", "/dav/Koofr/notes/sub/c.md", "sub/c.md"},
      {"/dav/Koofr", "https://app.koofr.net/dav/Koofr/notes/x.md", "x.md"},
      {"/dav/Koofr", "/dav/Koofr/notes/a&b.md", "a&b.md"},
      {"/dav/Koofr", "/notes/a.md", "a.md"},
      {"/dav/Koofr", "/dav/Koofrx/notes/a.md", "dav/Koofrx/notes/a.md"},
      {"/dav/Koofr", "/dav/Koofr/notes/", std::nullopt},
      {"/dav/Koofr", "/dav/Koofr/other/a.md", std::nullopt},
      {"/dav/My Files", "/dav/My%20Files/notes/a.md", "a.md"},
      // An encrypted store's files: its notes at any depth, its key at the top only.
      {"", "/notes/sub/a.md.age", "sub/a.md.age"},
      {"", "/notes/.vesk-key.age", ".vesk-key.age"},
      {"", "/notes/sub/.vesk-key.age", std::nullopt},
      {"", "/notes/x.vesk-key.age", std::nullopt},
      {"", "/notes/a.age", std::nullopt},
  };
  for (const HrefCase& c : cases) {
    EXPECT_EQ(noteNameFromHref(c.href, c.rootPath, "/notes"), c.noteName)
        << "root " << c.rootPath << ", href " << c.href;
  }
}

// The folder is plain text and is compared with the decoded href, so "/my notes" matches
// "/my%20notes". The folder "/" leaves the whole path as the name. With "/notes/" the doubled
// slash from the listing URL must not end up in the name.
TEST(NoteNameFromHref, FolderIsComparedAsConfigured) {
  EXPECT_EQ(noteNameFromHref("/my%20notes/a.md", "", "/my notes"), "a.md");
  EXPECT_EQ(noteNameFromHref("/notes/a.md", "", "/"), "notes/a.md");
  EXPECT_EQ(noteNameFromHref("/notes//a.md", "", "/notes/"), "a.md");
  EXPECT_EQ(noteNameFromHref("/dav/Koofr/x/notes/a.md", "/dav/Koofr", "/notes"), "x/notes/a.md");
}

struct CollectionCase {
  const char* what;
  const char* href;
  std::optional<std::string> url;
};

TEST(CollectionUrl, TheHrefsPathOnTheRootUrlsOrigin) {
  const CollectionCase cases[] = {
      {"server-absolute path", "/dav/notes/sub/", "https://h/dav/notes/sub/"},
      {"without trailing slash", "/dav/notes/sub", "https://h/dav/notes/sub"},
      {"full URL on the same origin", "https://h/dav/notes/sub/", "https://h/dav/notes/sub/"},
      {"origin in another case", "HTTPS://H/dav/notes/sub/", "https://h/dav/notes/sub/"},
      {"query and fragment dropped", "https://h/dav/notes/sub/?x=1#y", "https://h/dav/notes/sub/"},
      {"escapes kept as sent", "/dav/my%20notes/a%2Fb/", "https://h/dav/my%20notes/a%2Fb/"},
      {"blanks and bytes above 0x7F encoded", "/dav/my notes/\xC3\xBC/",
       "https://h/dav/my%20notes/%C3%BC/"},
      {"another host", "https://elsewhere/dav/notes/sub/", std::nullopt},
      {"another scheme", "http://h/dav/notes/sub/", std::nullopt},
      {"another port", "https://h:8443/dav/notes/sub/", std::nullopt},
      {"user information naming another host", "https://h@elsewhere/dav/notes/", std::nullopt},
      {"relative path", "dav/notes/sub/", std::nullopt},
      {"a path that begins with // names a host", "//elsewhere/dav/notes/", std::nullopt},
      {"full URL without a path", "https://h", "https://h/"},
      {"default port written out", "https://h:443/dav/notes/sub/", "https://h/dav/notes/sub/"},
      {"user information for the same host", "https://ann@h/dav/notes/sub/",
       "https://h/dav/notes/sub/"},
      {"empty", "", std::nullopt},
  };
  for (const CollectionCase& c : cases) {
    EXPECT_EQ(collectionUrl(c.href, "https://h/dav"), c.url) << c.what;
  }
  // A port that is not the scheme's default stays in the result, and the root URL may come with or
  // without a path of its own.
  EXPECT_EQ(collectionUrl("/dav/x/", "http://127.0.0.1:8080/dav"), "http://127.0.0.1:8080/dav/x/");
  EXPECT_EQ(collectionUrl("http://127.0.0.1:8080/dav/x/", "http://127.0.0.1:8080"),
            "http://127.0.0.1:8080/dav/x/");
  EXPECT_EQ(collectionUrl("/dav/x/", "not a URL"), std::nullopt);
}

// Brings the forms a server may use for one folder to a single text, so that they compare equal:
// with or without trailing slashes, escaped or not, as a path or a full URL. All trailing slashes
// go, except that the root stays "/": "//" gives "/", not "". A relative path or a malformed
// escape gives nothing.
TEST(DecodedHrefPath, DecodedWithoutTrailingSlash) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/dav/notes/sub/", "/dav/notes/sub"},
      {"/dav/notes/sub", "/dav/notes/sub"},
      {"/dav/notes/sub//", "/dav/notes/sub"},
      {"/dav/my%20notes/%C3%bc/", "/dav/my notes/\xC3\xBC"},
      {"https://h/dav/notes/sub/", "/dav/notes/sub"},
      {"https://h/dav/notes/?depth=1", "/dav/notes"},
      {"/", "/"},
      {"//", "/"},
      {"https://h", "/"},
      {"dav/notes/sub/", std::nullopt},
      {"/dav/a%ZZ/", std::nullopt},
      {"/dav/a%2/", std::nullopt},
  };
  for (const auto& [href, path] : cases) {
    EXPECT_EQ(decodedHrefPath(href), path) << href;
  }
}

// The quotes belong to the tag and stay. W/ is a marker only in front of the opening quote, and an
// empty tag stays empty.
TEST(ConditionTag, TheTagWithoutItsWeakMarker) {
  const std::pair<const char*, const char*> cases[] = {
      {"\"5-662e0ff33ed32\"", "\"5-662e0ff33ed32\""},
      {"W/\"5-662e0ff33ed32\"", "\"5-662e0ff33ed32\""},
      {"\"W/x\"", "\"W/x\""},  // a quoted tag that happens to begin so is strong
      {"", ""},
  };
  for (const auto& [etag, sent] : cases) {
    EXPECT_EQ(conditionTag(etag), sent) << etag;
  }
}

}  // namespace
}  // namespace vesk
