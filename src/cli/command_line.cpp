#include "cli/command_line.h"

namespace vesk {

Command parseCommandLine(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return {CommandKind::Edit, {"note"}};
  const std::string& first = arguments[0];
  const std::size_t operandCount = arguments.size() - 1;
  if (first == "-h" || first == "--help") return {CommandKind::Help, {}};
  if (first == "--version") return {CommandKind::Version, {}};
  if (first == "--encrypt") return {CommandKind::Encrypt, {}};
  if (first == "--status") return {CommandKind::Status, {}};
  if (first == "-c") return {CommandKind::Clear, {}};
  if (first == "-s") return {CommandKind::Sync, {}};
  if (first == "-p") return {CommandKind::Push, {}};
  if (first == "-d") {
    if (operandCount < 1) return {CommandKind::DeleteUsage, {}};
    return {CommandKind::Delete, {arguments[1]}};
  }
  if (first == "-r") {
    if (operandCount < 2) return {CommandKind::RenameUsage, {}};
    return {CommandKind::Rename, {arguments[1], arguments[2]}};
  }
  return {CommandKind::Edit, {first}};
}

}  // namespace vesk
