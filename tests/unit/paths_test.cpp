/*
 * Pins path handling as plain text work, through tables of inputs and expected results. Leading
 * ".." parts survive in a relative path but vanish at the root, and a relative path that cancels
 * itself out becomes empty.
 */
#include "common/paths.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(CleanPath, ResolvesLexically) {
  const std::pair<const char*, const char*> cases[] = {
      {"a/b/c", "a/b/c"},
      {"a//b", "a/b"},
      {"a/./b/", "a/b"},
      {"a/b/../c", "a/c"},
      {"a/..", ""},
      {"./", ""},
      {"", ""},
      {"../a", "../a"},
      {"../../a/..", "../.."},
      {"a/../../b", "../b"},
      {"/", "/"},
      {"//a//", "/a"},
      {"/../a", "/a"},
      {"/a/../../b", "/b"},
      {"/a/b/..", "/a"},
      {"a..b/.c/...", "a..b/.c/..."},
  };
  for (const auto& [path, cleaned] : cases) {
    EXPECT_EQ(cleanPath(path), cleaned) << path;
  }
}

struct JoinCase {
  const char* first;
  const char* second;
  const char* joined;
};

// A leading slash in the second part does not restart the path: "/d" and "/x.md" give "/d/x.md".
// An empty first part adds no slash, so the result stays relative.
TEST(JoinPath, CleansLexically) {
  const JoinCase cases[] = {
      {"/home/ann", "vesk", "/home/ann/vesk"},
      {"/home/ann/", "vesk", "/home/ann/vesk"},
      {"", "vesk", "vesk"},
      {"vesk", "vesk.conf", "vesk/vesk.conf"},
      {"/d", "/x.md", "/d/x.md"},
      {"/d", "a//b.md", "/d/a/b.md"},
      {"/d", "./c.md", "/d/c.md"},
      {"/d", "a/./b/", "/d/a/b"},
      {"/d/e", "../f", "/d/f"},
      {"/", "vesk", "/vesk"},
      {"//", "", "/"},
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(joinPath(c.first, c.second), c.joined) << c.first << " + " << c.second;
  }
}

// A bare name has "." as its parent, not the empty string that cleanPath gives for "./".
TEST(ParentOf, GivesTheDirectory) {
  EXPECT_EQ(parentOf("/d/sub/x.md"), "/d/sub");
  EXPECT_EQ(parentOf("/x.md"), "/");
  EXPECT_EQ(parentOf("x.md"), ".");
}

}  // namespace
}  // namespace vesk
