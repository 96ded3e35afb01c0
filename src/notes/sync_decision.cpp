#include "notes/sync_decision.h"

namespace vesk {

PullAction decidePull(const std::optional<std::string>& local,
                      const std::optional<std::string>& base, const std::string& remote,
                      bool removedHere) {
  if (local == remote) return PullAction::KeepLocal;
  // A version changed elsewhere since comes back: the change wins over the removal.
  if (!local && removedHere && base == remote) return PullAction::KeepDeletion;
  if (!local || local == base) return PullAction::TakeRemote;
  if (base == remote) return PullAction::KeepLocalChange;
  return PullAction::Conflict;
}

AbsentAction decideAbsent(const std::optional<std::string>& local,
                          const std::optional<std::string>& base) {
  if (!local) return AbsentAction::Nothing;
  // Only a copy that is what the store last had goes: one never uploaded (no base) is new here.
  if (local == base) return AbsentAction::MoveToTrash;
  return AbsentAction::KeepLocalChange;
}

}  // namespace vesk
