#include "common/paths.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

struct JoinCase {
  const char* first;
  const char* second;
  const char* joined;
};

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

TEST(ParentOf, GivesTheDirectory) {
  EXPECT_EQ(parentOf("/d/sub/x.md"), "/d/sub");
  EXPECT_EQ(parentOf("/x.md"), "/");
  EXPECT_EQ(parentOf("x.md"), ".");
}

}  // namespace
}  // namespace vesk
