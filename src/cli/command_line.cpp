/*
 * Picks a command by comparing the first argument with a table of option texts, then with the
 * end-of-options mark, then by its leading dash; what is left names a note to edit.
 */
#include "cli/command_line.h"

#include <string_view>

namespace vesk {
namespace {

// Every option text. An option that takes note names and is given fewer than `operands` of them
// is its usage error instead.
struct Option {
  std::string_view text;
  CommandKind kind;
  std::size_t operands = 0;
  // Used just when operands is above 0, since no argument count is below 0.
  CommandKind usage = CommandKind::Help;
};

constexpr Option kOptions[] = {
    {"-h", CommandKind::Help},
    {"--help", CommandKind::Help},
    {"--version", CommandKind::Version},
    {"--encrypt", CommandKind::Encrypt},
    {"--status", CommandKind::Status},
    {"-c", CommandKind::Clear},
    {"-s", CommandKind::Sync},
    {"-p", CommandKind::Push},
    {"-d", CommandKind::Delete, 1, CommandKind::DeleteUsage},
    {"-r", CommandKind::Rename, 2, CommandKind::RenameUsage},
};

constexpr std::string_view kDefaultNote = "note";
constexpr std::string_view kEndOfOptions = "--";

}  // namespace

Command parseCommandLine(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return {CommandKind::Edit, {std::string(kDefaultNote)}};
  const std::string& first = arguments[0];
  for (const Option& option : kOptions) {
    if (first != option.text) continue;
    // An empty list has already returned, so the subtraction cannot wrap; "-r a" leaves 1 of 2
    // operands and gives RenameUsage.
    if (arguments.size() - 1 < option.operands) return {option.usage, {}};
    // Extra arguments are dropped: "-d a b" gives Delete with a alone.
    return {option.kind, {arguments.begin() + 1, arguments.begin() + 1 + option.operands}};
  }
  if (first == kEndOfOptions) {
    return {CommandKind::Edit, {arguments.size() > 1 ? arguments[1] : std::string(kDefaultNote)}};
  }
  // Must come after the table and the "--" test, or it would refuse those too.
  if (first.size() > 1 && first[0] == '-') return {CommandKind::UnknownOption, {first}};
  return {CommandKind::Edit, {first}};
}

}  // namespace vesk
