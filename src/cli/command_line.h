#pragma once

#include <string>
#include <vector>

namespace vesk {

enum class CommandKind {
  Edit,
  Help,
  Version,
  Clear,
  Delete,
  DeleteUsage,
  Rename,
  RenameUsage,
  Sync,
  Push,
  Status,
  Encrypt,
  UnknownOption  // a first argument that looks like an option and is none: the one operand
};

struct Command {
  CommandKind kind;
  std::vector<std::string> operands;  // the note names the command works on

  bool operator==(const Command&) const = default;
};

// Routes a command line (the arguments after the program's name). Only the first argument picks
// the command, compared as a whole. One that begins with "-" and is no option is refused, so a
// mistyped option never opens a note of that name; "-" alone is a note name, and "--" ends the
// options, as in other POSIX tools ("vesk -- -v" and "vesk ./-v" edit the note -v).
Command parseCommandLine(const std::vector<std::string>& arguments);

}  // namespace vesk
