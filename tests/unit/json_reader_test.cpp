#include "remote/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

struct MemberCase {
  const char* what;
  const char* body;
  const char* name;
  const char* value;
};

TEST(ReadJsonObject, MemberValues) {
  const MemberCase cases[] = {
      {"string member", R"({"sha":"abc","content":"x"})", "sha", "abc"},
      {"missing member", R"({"content":"x"})", "sha", ""},
      {"other case", R"({"SHA":"abc"})", "sha", "abc"},
      {"exact match before other case", R"({"sha":"exact","Sha":"other"})", "sha", "exact"},
      {"exact match before a later other case", R"({"Sha":"other","sha":"exact","SHA":"x"})", "sha",
       "exact"},
      {"later duplicate wins", R"({"sha":"first","sha":"second"})", "sha", "second"},
      {"later other-case duplicate wins", R"({"Sha":"first","SHA":"second"})", "sha", "second"},
      {"null", R"({"sha":null})", "sha", ""},
      {"number", R"({"sha":12})", "sha", ""},
      {"true", R"({"sha":true})", "sha", ""},
      {"object", R"({"sha":{"sha":"inner"}})", "sha", ""},
      {"array", R"({"sha":["a"]})", "sha", ""},
      {"nested member not taken", R"({"links":{"sha":"inner"},"type":"file"})", "sha", ""},
      {"non-string overrides an earlier string", R"({"sha":"a","sha":null})", "sha", ""},
      {"escapes resolved", R"({"name":"a\u00e9\"\/b"})", "name", "a\xC3\xA9\"/b"},
      {"white space around tokens", " \n{ \"sha\" : \"abc\" }\n", "sha", "abc"},
      {"case-insensitive only for ASCII", "{\"NAM\xC3\x89\":\"x\"}", "nam\xC3\xA9", ""},
  };
  for (const MemberCase& c : cases) {
    const std::optional<JsonMembers> members = readJsonObject(c.body);
    ASSERT_TRUE(members.has_value()) << c.what;
    EXPECT_EQ(memberValue(*members, c.name), c.value) << c.what;
  }
}

TEST(ReadJsonObject, NothingForAnythingButAWholeObject) {
  const char* bodies[] = {
      "",
      "   ",
      R"([{"sha":"a"}])",
      R"("sha")",
      "null",
      "12",
      R"({"sha":"a")",
      R"({"sha":"a)",
      R"({"sha":"a"} x)",
      R"({"sha":"a"}{"sha":"b"})",
      "<html><body>Bad gateway</body></html>",
      R"({sha:"a"})",
  };
  for (const char* body : bodies) {
    EXPECT_FALSE(readJsonObject(body).has_value()) << body;
  }
}

TEST(ReadJsonArrayOfObjects, KeepsTheObjectsInOrder) {
  const auto entries = readJsonArrayOfObjects(
      R"([{"name":"a.md","type":"file"}, 3, "x", null, [ {"name":"deep"} ], {"name":"b.md"}])");
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ(memberValue((*entries)[0], "name"), "a.md");
  EXPECT_EQ(memberValue((*entries)[0], "type"), "file");
  EXPECT_EQ(memberValue((*entries)[1], "name"), "b.md");

  EXPECT_TRUE(readJsonArrayOfObjects("[]").value().empty());
  EXPECT_FALSE(readJsonArrayOfObjects(R"({"message":"Not Found"})").has_value());
  EXPECT_FALSE(readJsonArrayOfObjects(R"([{"name":"a.md"},{"na)").has_value());
  EXPECT_FALSE(readJsonArrayOfObjects("").has_value());
}

}  // namespace
}  // namespace vesk
