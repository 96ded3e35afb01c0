#pragma once

#include <optional>
#include <string>

namespace vesk {

// What a pull does with the remote copy of a note, decided by content: L the local content (none
// without a local file), B the base (the content the local file and the store last had in
// common, none when unknown), R the remote content. Contents are compared by their blob ids.
enum class PullAction {
  KeepLocal,        // R equals L: nothing to write
  TakeRemote,       // no local file, or L equals B: the remote copy replaces the local file
  KeepLocalChange,  // L differs from B and R equals B: the local change is not uploaded yet
  Conflict,         // both changed (or no base and L differs from R): keep both copies
  KeepDeletion,     // no local file, R equals B, and the file was removed here: it stays away
};
// `removedHere`: a missing local file was removed on this machine (a sync's view); otherwise a
// missing file is only a note to bring down (an edit's view).
PullAction decidePull(const std::optional<std::string>& local,
                      const std::optional<std::string>& base, const std::string& remote,
                      bool removedHere = false);

// What a pull does when the store has no such note.
enum class AbsentAction {
  Nothing,          // no local file
  KeepLocalChange,  // a note made here (no base), or deleted elsewhere while it changed here:
                    // the next upload brings it to the store
  MoveToTrash,      // L equals B: the local copy goes to the trash folder
};
AbsentAction decideAbsent(const std::optional<std::string>& local,
                          const std::optional<std::string>& base);

}  // namespace vesk
