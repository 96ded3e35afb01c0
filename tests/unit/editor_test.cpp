/*
 * Checks how editorCommand turns an editor setting into an argument list, with a lambda answering
 * which programs exist.
 */
#include "commands/editor.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vesk {
namespace {

struct EditorCase {
  std::string value;
  std::vector<std::string> command;
};

// The whole value is tried first: "/opt/my editors/ed" exists and stays one word, while the same
// with " -x" does not and breaks into three.
TEST(EditorCommand, TakesAProgramWholeAndSplitsAnythingElseAtBlanks) {
  // The programs that exist, as PATH or a path would find them.
  const std::set<std::string> programs = {"vi", "/opt/my editors/ed", "code"};
  auto exists = [&](const std::string& name) { return programs.count(name) > 0; };
  const EditorCase cases[] = {
      {"vi", {"vi"}},
      {"/opt/my editors/ed", {"/opt/my editors/ed"}},
      {"code --wait", {"code", "--wait"}},
      {"emacsclient -t", {"emacsclient", "-t"}},
      {"  code\t --wait  -n ", {"code", "--wait", "-n"}},
      {"/opt/my editors/ed -x", {"/opt/my", "editors/ed", "-x"}},
      // No shell reads the words.
      {"code ;rm -rf x", {"code", ";rm", "-rf", "x"}},
      {"code $(touch x) 'a b'", {"code", "$(touch", "x)", "'a", "b'"}},
      {"nosuch", {"nosuch"}},
      {"   ", {"   "}},
  };
  // Three blanks come back as one word, not as an empty command.
  for (const EditorCase& c : cases) {
    EXPECT_EQ(editorCommand(c.value, exists), c.command) << "[" << c.value << "]";
  }
}

}  // namespace
}  // namespace vesk
