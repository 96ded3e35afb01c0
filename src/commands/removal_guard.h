#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vesk {

// A guard against removing many notes at once, which is more often a sign of a store, a listing
// or a data directory gone astray than of a user's wish.
struct RemovalGuard {
  std::string question;  // "Remove 37 notes here that were deleted in the remote store?"
  std::string refused;   // "37 notes deleted in the remote store were not removed here"
  std::string option;    // the command that would remove them: "-s"
};

// The name of the environment variable that confirms a number of removals without a terminal.
inline constexpr const char* kConfirmRemovalsVariable = "VESK_CONFIRM_REMOVALS";

// Whether the notes `names` may go, of the `known` notes of the record. Few go without a word;
// more are removed only when the user says yes at a terminal, or when VESK_CONFIRM_REMOVALS holds
// their very number (so that a variable left set never confirms another, larger removal).
// Otherwise a warning says how to confirm, and nothing may go.
bool removalsConfirmed(const std::vector<std::string>& names, std::size_t known,
                       const RemovalGuard& guard);

}  // namespace vesk
