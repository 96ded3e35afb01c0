/*
 * Checks how the argument list becomes a command with its operands. One table pairs argument lists
 * with the expected result, and a single loop runs parseCommandLine() on each. The first argument
 * selects the command, and the later ones matter only where that command takes operands.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

struct DispatchCase {
  std::vector<std::string> arguments;
  Command command;
};

// Puts each argument in brackets, so that an empty one or one with blanks at its ends can be told
// apart in a failure message; an empty list shows as "(none)".
std::string shown(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) text += "[" + argument + "]";
  return text.empty() ? "(none)" : text;
}

TEST(ParseCommandLine, OnlyTheFirstArgumentChooses) {
  using enum CommandKind;
  // With no argument, or with "--" alone, the name "note" is edited. Operands are taken as they
  // stand: "-d" followed by "-s" deletes a note called "-s", an empty name is passed on, and " a "
  // keeps its blanks. Too few operands give the usage command, so "-r a" is RenameUsage, while "-r
  // a b c" drops the "c".
  const DispatchCase cases[] = {
      {{}, {Edit, {"note"}}},
      {{"todo"}, {Edit, {"todo"}}},
      {{"x", "y"}, {Edit, {"x"}}},
      {{""}, {Edit, {""}}},
      {{"-h"}, {Help, {}}},
      {{"--help"}, {Help, {}}},
      {{"-h", "x"}, {Help, {}}},
      {{"--version"}, {Version, {}}},
      {{"--version", "x"}, {Version, {}}},
      {{"--version", "-h"}, {Version, {}}},
      {{"--encrypt"}, {Encrypt, {}}},
      {{"--encrypt", "x"}, {Encrypt, {}}},
      {{"--status"}, {Status, {}}},
      {{"--status", "x"}, {Status, {}}},
      {{"-c"}, {Clear, {}}},
      {{"-c", "x"}, {Clear, {}}},
      {{"-s"}, {Sync, {}}},
      {{"-s", "x"}, {Sync, {}}},
      {{"-s", "-c"}, {Sync, {}}},
      {{"-p"}, {Push, {}}},
      {{"-p", "x"}, {Push, {}}},
      {{"-p", "-s"}, {Push, {}}},
      {{"-d"}, {DeleteUsage, {}}},
      {{"-d", "a"}, {Delete, {"a"}}},
      {{"-d", "a", "b"}, {Delete, {"a"}}},
      {{"-d", "-s"}, {Delete, {"-s"}}},
      {{"-d", ""}, {Delete, {""}}},
      {{"-r"}, {RenameUsage, {}}},
      {{"-r", "a"}, {RenameUsage, {}}},
      {{"-r", "a", "b"}, {Rename, {"a", "b"}}},
      {{"-r", "a", "b", "c"}, {Rename, {"a", "b"}}},
      {{"-r", " a ", "b.md"}, {Rename, {" a ", "b.md"}}},
      {{"-h", "--version"}, {Help, {}}},
      {{"x", "--version"}, {Edit, {"x"}}},
      {{"-d", "--version"}, {Delete, {"--version"}}},
      // "-" alone is a note name; "--" ends the options, as in other POSIX tools.
      {{"-"}, {Edit, {"-"}}},
      {{"-", "x"}, {Edit, {"-"}}},
      {{"--"}, {Edit, {"note"}}},
      {{"--", "-v"}, {Edit, {"-v"}}},
      {{"--", "-s", "x"}, {Edit, {"-s"}}},
      {{"--", "--"}, {Edit, {"--"}}},
      {{"./-v"}, {Edit, {"./-v"}}},
      {{"x-"}, {Edit, {"x-"}}},
      // Beginning with "-" and not exactly one of the options: refused, whatever follows.
      {{"-x"}, {UnknownOption, {"-x"}}},
      {{"-v"}, {UnknownOption, {"-v"}}},
      {{"-V"}, {UnknownOption, {"-V"}}},
      {{"--list"}, {UnknownOption, {"--list"}}},
      {{"-H"}, {UnknownOption, {"-H"}}},
      {{"-help"}, {UnknownOption, {"-help"}}},
      {{"--HELP"}, {UnknownOption, {"--HELP"}}},
      {{"-D", "a"}, {UnknownOption, {"-D"}}},
      {{"-d ", "a"}, {UnknownOption, {"-d "}}},
      {{"-sc"}, {UnknownOption, {"-sc"}}},
      {{"--c"}, {UnknownOption, {"--c"}}},
      {{"-P"}, {UnknownOption, {"-P"}}},
      {{"--push"}, {UnknownOption, {"--push"}}},
      {{"--VERSION"}, {UnknownOption, {"--VERSION"}}},
      {{"-version"}, {UnknownOption, {"-version"}}},
      {{"--versio"}, {UnknownOption, {"--versio"}}},
      {{"--version="}, {UnknownOption, {"--version="}}},
      {{"---"}, {UnknownOption, {"---"}}},
  };
  for (const DispatchCase& c : cases) {
    const Command command = parseCommandLine(c.arguments);
    // Kind and operands are compared separately, so a failure tells which of the two is wrong.
    EXPECT_EQ(command.kind, c.command.kind) << shown(c.arguments);
    EXPECT_EQ(command.operands, c.command.operands) << shown(c.arguments);
  }
}

}  // namespace
}  // namespace vesk
