/*
 * Pins down two choices a sync makes for one note by its contents: decidePull for a note the store
 * holds, decideAbsent for one it does not. Each test walks a table and checks one call per row
 * against the expected action. A failing row prints its text and the remaining rows still run.
 */
#include "notes/sync_decision.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vesk {
namespace {

// Contents by name: X, Y and Z stand for three different blob ids; nothing is "no local file"
// or "no base".
const std::optional<std::string> kNone;
const std::string kX = "x";
const std::string kY = "y";
const std::string kZ = "z";

// remote is not optional: the store has the note in these cases, and an empty string counts as
// content.
struct PullCase {
  const char* what;
  std::optional<std::string> local;
  std::optional<std::string> base;
  std::string remote;
  PullAction action;
};

// Equal sides win whatever the base says: local X, base Y, remote X is KeepLocal. When two present
// sides differ, the base tells which of them changed.
TEST(DecidePull, DecidesByContentAgainstTheBase) {
  const PullCase cases[] = {
      {"all three the same", kX, kX, kX, PullAction::KeepLocal},
      {"same on both sides, no base", kX, kNone, kX, PullAction::KeepLocal},
      {"both made the same change", kX, kY, kX, PullAction::KeepLocal},
      {"no local file, no base", kNone, kNone, kX, PullAction::TakeRemote},
      {"no local file, with a base", kNone, kX, kX, PullAction::TakeRemote},
      {"local file deleted, remote changed", kNone, kX, kY, PullAction::TakeRemote},
      {"changed in the store only", kX, kX, kY, PullAction::TakeRemote},
      {"changed here only", kY, kX, kX, PullAction::KeepLocalChange},
      {"changed on both sides", kY, kX, kZ, PullAction::Conflict},
      {"no base and the two differ", kX, kNone, kY, PullAction::Conflict},
      {"an empty remote note is content too", kX, kX, "", PullAction::TakeRemote},
      {"an empty local note differs from the base", std::string(), kX, kX,
       PullAction::KeepLocalChange},
  };
  for (const PullCase& c : cases) {
    EXPECT_EQ(decidePull(c.local, c.base, c.remote), c.action) << c.what;
  }
}

// The flag turns one outcome: no file, base X, remote X is TakeRemote in the table above and
// KeepDeletion here, while remote Y still comes back.
TEST(DecidePull, KeepsANoteRemovedHereAwayUnlessItChangedThere) {
  const PullCase cases[] = {
      {"removed here, unchanged there", kNone, kX, kX, PullAction::KeepDeletion},
      {"removed here, changed there", kNone, kX, kY, PullAction::TakeRemote},
      {"no local file, no base", kNone, kNone, kX, PullAction::TakeRemote},
      {"a local file is no removal", kX, kX, kX, PullAction::KeepLocal},
  };
  for (const PullCase& c : cases) {
    EXPECT_EQ(decidePull(c.local, c.base, c.remote, /*removedHere=*/true), c.action) << c.what;
  }
}

struct AbsentCase {
  const char* what;
  std::optional<std::string> local;
  std::optional<std::string> base;
  AbsentAction action;
};

// A file goes to the trash only when it equals its base. Without a base nothing shows that the
// store ever had it, so it stays.
TEST(DecideAbsent, KeepsALocalChangeOfANoteDeletedElsewhere) {
  const AbsentCase cases[] = {
      {"no local file, no base", kNone, kNone, AbsentAction::Nothing},
      {"no local file, with a base", kNone, kX, AbsentAction::Nothing},
      {"unchanged since the base", kX, kX, AbsentAction::MoveToTrash},
      {"never uploaded (no base)", kX, kNone, AbsentAction::KeepLocalChange},
      {"changed since the base", kY, kX, AbsentAction::KeepLocalChange},
  };
  for (const AbsentCase& c : cases) {
    EXPECT_EQ(decideAbsent(c.local, c.base), c.action) << c.what;
  }
}

}  // namespace
}  // namespace vesk
