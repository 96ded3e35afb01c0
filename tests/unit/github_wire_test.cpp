#include "remote/github_wire.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vesk {
namespace {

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
  EXPECT_EQ(deleteMessage("my note.md"), "vesk: delete my note.md");
}

TEST(RequestBodies, ExactBytes) {
  EXPECT_EQ(
      pushBody("hello", "vesk: update a.md 2024-01-02 03:04:05", "3b18e512"),
      R"({"content":"aGVsbG8=","message":"vesk: update a.md 2024-01-02 03:04:05","sha":"3b18e512"})");
  EXPECT_EQ(pushBody("hello", "vesk: update a.md 2024-01-02 03:04:05", ""),
            R"({"content":"aGVsbG8=","message":"vesk: update a.md 2024-01-02 03:04:05"})");
  EXPECT_EQ(pushBody("", "m", ""), R"({"content":"","message":"m"})");
  EXPECT_EQ(pushBody(std::string("\0\xFF\n", 3), "vesk: update <&>\".md", "s"),
            R"({"content":"AP8K","message":"vesk: update \u003c\u0026\u003e\".md","sha":"s"})");
  EXPECT_EQ(deleteBody("vesk: delete a.md", "3b18e512"),
            R"({"message":"vesk: delete a.md","sha":"3b18e512"})");
  EXPECT_EQ(deleteBody("vesk: delete a.md", ""), R"({"message":"vesk: delete a.md","sha":""})");
}

// Reads a file answer the way a pull does, collecting the decoded content.
struct ReadAnswer {
  std::optional<StreamedFileObject> object;
  std::string content;
  int restarts = 0;
};

ReadAnswer readAnswer(std::string_view body) {
  ReadAnswer answer;
  const ContentTarget target{[&answer]() {
                               answer.content.clear();
                               ++answer.restarts;
                             },
                             [&answer](const char* data, std::size_t size) {
                               answer.content.append(data, size);
                               return true;
                             }};
  answer.object = readFileObject(body, &target);
  return answer;
}

TEST(ReadFileObject, DecodesTheContentAndTakesShaAndEncoding) {
  const ReadAnswer file = readAnswer(
      R"({"name":"a.md","sha":"3b18e512","size":5,"content":"aGVs\nbG8=\n","encoding":"base64",)"
      R"("_links":{"self":"x"}})");
  ASSERT_TRUE(file.object.has_value());
  EXPECT_EQ(file.content, "hello");
  EXPECT_EQ(file.object->sha, "3b18e512");
  EXPECT_EQ(file.object->encoding, "base64");
  EXPECT_FALSE(file.object->contentEmpty);
  EXPECT_TRUE(file.object->contentValid);

  const ReadAnswer tooLarge = readAnswer(R"({"sha":"s","content":"","encoding":"none"})");
  ASSERT_TRUE(tooLarge.object.has_value());
  EXPECT_TRUE(tooLarge.object->contentEmpty);
  EXPECT_EQ(tooLarge.object->encoding, "none");

  const ReadAnswer error = readAnswer(R"({"message":"Bad credentials","status":"401"})");
  ASSERT_TRUE(error.object.has_value());
  EXPECT_TRUE(error.object->contentEmpty);
  EXPECT_EQ(error.object->sha, "");

  const ReadAnswer invalid = readAnswer(R"({"content":"a$b=","sha":"s"})");
  ASSERT_TRUE(invalid.object.has_value());
  EXPECT_FALSE(invalid.object->contentValid);

  EXPECT_FALSE(readAnswer("").object.has_value());
  EXPECT_FALSE(readAnswer(R"({"content":"aGVs)").object.has_value());
  EXPECT_FALSE(readAnswer(R"([{"content":"aGVsbG8="}])").object.has_value());
}

TEST(ReadFileObject, AContentMemberThatCountsInsteadStartsTheContentAgain) {
  // "aGk=" is "hi", "eW8=" is "yo".
  const ReadAnswer later = readAnswer(R"({"content":"aGk=","content":"eW8="})");
  EXPECT_EQ(later.content, "yo");
  EXPECT_EQ(later.restarts, 2);

  const ReadAnswer exactStays = readAnswer(R"({"content":"aGk=","CONTENT":"eW8="})");
  EXPECT_EQ(exactStays.content, "hi");
  EXPECT_EQ(exactStays.restarts, 1);

  const ReadAnswer exactWins = readAnswer(R"({"Content":"eW8=","content":"aGk="})");
  EXPECT_EQ(exactWins.content, "hi");

  const ReadAnswer nullLast = readAnswer(R"({"content":"aGk=","content":null})");
  EXPECT_EQ(nullLast.content, "");
  EXPECT_TRUE(nullLast.object->contentEmpty);

  const ReadAnswer lookupOnly = [] {
    ReadAnswer answer;
    answer.object =
        readFileObject(std::string_view(R"({"content":"not base64!","sha":"s"})"), nullptr);
    return answer;
  }();
  EXPECT_EQ(lookupOnly.object->sha, "s");
}

struct ListingCase {
  const char* what;
  const char* body;
  std::optional<std::vector<std::string>> names;
};

TEST(ReadNoteListing, KeepsTopLevelMarkdownFiles) {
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
      {"empty directory", "[]", std::vector<std::string>{}},
      {"error object", R"({"message":"Not Found","documentation_url":"x"})", std::nullopt},
      {"cut short", R"([{"name":"a.md","type":"file"},{"name":"b.md","ty)", std::nullopt},
      {"empty body", "", std::nullopt},
  };
  for (const ListingCase& c : cases) {
    EXPECT_EQ(readNoteListing(c.body), c.names) << c.what;
  }
}

}  // namespace
}  // namespace vesk
