/*
 * Decides whether a batch of removals may go ahead, and removes nothing itself. Small batches pass
 * at once; larger ones need the matching number in the environment or a yes at the terminal, and
 * the environment comes first, so a matching number spares the question.
 */
#include "commands/removal_guard.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "commands/messages.h"
#include "common/line_input.h"
#include "common/report.h"
#include "notes/sync_plan.h"

namespace vesk {
namespace {

// How many names the question shows before it counts the rest.
constexpr std::size_t kNamesShown = 10;

// Judges the first word only, ignoring case: " Yes please" is a yes, while an empty line is not,
// so a bare Enter refuses.
bool isYes(const std::string& line) {
  std::string word;
  for (char c : line) {
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      if (!word.empty()) break;
      continue;
    }
    word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return word == "y" || word == "yes";
}

}  // namespace

bool removalsConfirmed(const std::vector<std::string>& names, std::size_t known,
                       const RemovalGuard& guard) {
  const std::size_t count = names.size();
  if (!removalNeedsConfirmation(count, known)) return true;
  // Compared as text: for 37 removals "37" confirms, "037" does not.
  if (const char* confirmed = std::getenv(kConfirmRemovalsVariable);
      confirmed != nullptr && std::to_string(count) == confirmed) {
    return true;
  }
  if (isatty(STDIN_FILENO) == 1) {
    for (std::size_t i = 0; i < count && i < kNamesShown; ++i) {
      std::printf("  %s\n", shown(names[i]).c_str());
    }
    if (count > kNamesShown) std::printf("  and %zu more\n", count - kNamesShown);
    std::printf("%s [y/N] ", guard.question.c_str());
    flushOutput();
    if (isYes(readInputLine())) return true;
  }
  reportWarning(guard.refused + "; to confirm, run vesk " + guard.option +
                " at a terminal and answer y, or run " + kConfirmRemovalsVariable + "=" +
                std::to_string(count) + " vesk " + guard.option);
  return false;
}

}  // namespace vesk
