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
  Encrypt
};

struct Command {
  CommandKind kind;
  std::vector<std::string> operands;  // the note names the command works on

  bool operator==(const Command&) const = default;
};

// Routes a command line (the arguments after the program's name). Only the first argument picks
// the command, compared as a whole; anything that is not an option is a note name.
Command parseCommandLine(const std::vector<std::string>& arguments);

}  // namespace vesk
