/*
 * Covers readJsonMembers and readJsonArrayMembers, which pick the string values of named members
 * out of one JSON object or out of the objects in an array. Values come back in the order of the
 * names asked for, with an empty string for a member that is missing or not a string. An empty
 * optional means something else: the text was not one complete object or array, and nothing from
 * it may be used.
 */
#include "remote/json_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vesk {
namespace {

struct MemberCase {
  const char* what;
  const char* body;
  const char* name;
  // An empty string stands for a missing member and for a non-string one alike; the two cannot be
  // told apart from the result.
  const char* value;
};

TEST(ReadJsonMembers, MemberValues) {
  // Two rules settle repeated names. An exact match beats one in another case wherever it stands:
  // of Sha, sha and SHA, asked for as sha, the middle one counts. Among equally good matches the
  // last wins, even a null, which empties an earlier string. Case is folded for ASCII letters
  // only, so C3 89 and C3 A9 remain different names.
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
    const auto members = readJsonMembers(c.body, {c.name});
    // The optional must be checked before it is dereferenced in the next line; ASSERT ends the
    // test here, where EXPECT would go on.
    ASSERT_TRUE(members.has_value()) << c.what;
    EXPECT_EQ((*members)[0], c.value) << c.what;
  }
}

TEST(ReadJsonMembers, SeveralNamesInTheirOrder) {
  const auto members =
      readJsonMembers(R"({"type":"file","Name":"a.md","size":3})", {"name", "missing", "type"});
  ASSERT_TRUE(members.has_value());
  // The name that was not found keeps its place, so the index of a value is the index of its name.
  EXPECT_EQ(*members, (std::vector<std::string>{"a.md", "", "file"}));
}

TEST(ReadJsonMembers, ReadsFromAFile) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  // The wanted member stands behind 3 MiB of a value nobody asked for, which the reader has to get
  // past first.
  const std::string body = R"({"content":")" + std::string(3 << 20, 'A') + R"(","sha":"abc"})";
  std::fwrite(body.data(), 1, body.size(), file);
  std::rewind(file);
  const auto members = readJsonMembers(file, {"sha"});
  std::fclose(file);
  ASSERT_TRUE(members.has_value());
  EXPECT_EQ((*members)[0], "abc");
}

TEST(ReadJsonMembers, NothingForAnythingButAWholeObject) {
  // Several rows hold a complete sha value and fail only later, at a missing brace or at text
  // after the object. A reply that was cut off must not pass for a whole one because the wanted
  // member happened to come early.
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
    EXPECT_FALSE(readJsonMembers(body, {"sha"}).has_value()) << body;
  }
}

TEST(ReadJsonArrayMembers, KeepsTheObjectsInOrder) {
  const std::vector<std::string> names = {"name", "type"};
  // Of the six elements only the two that are objects themselves give an entry. The object inside
  // the inner array is not taken, and the numbers, strings and nulls leave no empty entry behind.
  const auto entries = readJsonArrayMembers(
      R"([{"name":"a.md","type":"file"}, 3, "x", null, [ {"name":"deep"} ], {"name":"b.md"}])",
      names);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0], (std::vector<std::string>{"a.md", "file"}));
  EXPECT_EQ((*entries)[1], (std::vector<std::string>{"b.md", ""}));

  // An empty array is a success without entries, while an error object, a cut-off array or an
  // empty text gives no result. Without this difference a failed listing would look like an empty
  // folder.
  EXPECT_TRUE(readJsonArrayMembers("[]", names).value().empty());
  EXPECT_FALSE(readJsonArrayMembers(R"({"message":"Not Found"})", names).has_value());
  EXPECT_FALSE(readJsonArrayMembers(R"([{"name":"a.md"},{"na)", names).has_value());
  EXPECT_FALSE(readJsonArrayMembers("", names).has_value());
}

}  // namespace
}  // namespace vesk
