#include "notes/trash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vesk {
namespace {

std::tm fixedTime() {
  std::tm time{};
  time.tm_year = 2024 - 1900;
  time.tm_mon = 2;  // March
  time.tm_mday = 5;
  time.tm_hour = 7;
  time.tm_min = 8;
  time.tm_sec = 9;
  return time;
}

struct TrashCase {
  const char* what;
  const char* noteName;
  std::set<std::string> taken;
  const char* trashPath;
};

TEST(TrashPathFor, NeverReusesATakenName) {
  const TrashCase cases[] = {
      {"free name", "todo.md", {}, "/d/.trash/todo.md"},
      {"note in a sub-folder", "sub/todo.md", {}, "/d/.trash/sub/todo.md"},
      {"note name with a leading slash", "/x.md", {}, "/d/.trash/x.md"},
      {"name taken: date and time added",
       "todo.md",
       {"/d/.trash/todo.md"},
       "/d/.trash/todo.2024-03-05-070809.md"},
      {"dated name taken too: a counter added",
       "todo.md",
       {"/d/.trash/todo.md", "/d/.trash/todo.2024-03-05-070809.md"},
       "/d/.trash/todo.2024-03-05-070809-2.md"},
      {"counter goes on",
       "sub/todo.md",
       {"/d/.trash/sub/todo.md", "/d/.trash/sub/todo.2024-03-05-070809.md",
        "/d/.trash/sub/todo.2024-03-05-070809-2.md"},
       "/d/.trash/sub/todo.2024-03-05-070809-3.md"},
  };
  for (const TrashCase& c : cases) {
    const std::string path =
        trashPathFor("/d", c.noteName, fixedTime(),
                     [&](const std::string& candidate) { return c.taken.count(candidate) > 0; });
    EXPECT_EQ(path, c.trashPath) << c.what;
  }
}

}  // namespace
}  // namespace vesk
