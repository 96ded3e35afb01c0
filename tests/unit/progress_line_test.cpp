#include "commands/progress_line.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

struct ProgressCase {
  std::size_t width;
  const char* noteName;
  const char* text;
};

// The cut never splits a UTF-8 character, and one column stays free so the line never wraps.
TEST(ProgressText, CutToTheWidthOnCharacterBoundaries) {
  const ProgressCase cases[] = {
      {80, "todo.md", "Pulling 3/12: todo.md"},
      {22, "todo.md", "Pulling 3/12: todo.md"},
      {21, "todo.md", "Pulling 3/12: todo.m"},
      {12, "todo.md", "Pulling 3/1"},
      {1, "todo.md", ""},
      {80, "\xC3\xBC\xC3\xBC.md", "Pulling 3/12: \xC3\xBC\xC3\xBC.md"},
      {17, "\xC3\xBC\xC3\xBC.md", "Pulling 3/12: \xC3\xBC"},
      {18, "\xC3\xBC\xC3\xBC.md", "Pulling 3/12: \xC3\xBC"},  // would end inside the second ü
      {16, "\xC3\xBC\xC3\xBC.md", "Pulling 3/12: "},
      {18, "\xF0\x9F\x93\x9D.md", "Pulling 3/12: "},
      {19, "\xF0\x9F\x93\x9D.md", "Pulling 3/12: \xF0\x9F\x93\x9D"},
  };
  for (const ProgressCase& c : cases) {
    EXPECT_EQ(progressText("Pulling", 3, 12, c.noteName, c.width), c.text) << "width " << c.width;
  }
}

}  // namespace
}  // namespace vesk
