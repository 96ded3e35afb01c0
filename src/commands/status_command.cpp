#include <cstdio>
#include <set>
#include <string>

#include "commands/commands.h"
#include "commands/messages.h"
#include "common/files.h"
#include "common/report.h"
#include "notes/local_notes.h"
#include "notes/sync_plan.h"
#include "notes/sync_record.h"
#include "notes/trash.h"
#include "settings/app_state.h"

namespace vesk {

// What this machine would send, from the record and the local files alone: the same plan that
// push follows, so the status never promises what a push would not do. No request is sent.
bool showStatus() {
  const SyncRecord record = SyncRecord::load();
  const LocalNotes local = findLocalNotes(app().dataDir);
  bool allRead = true;
  for (const auto& [path, why] : local.unreadable) {
    reportError("could not read " + shown(path) + ": " + why.reason);
    allRead = false;
  }
  const SyncPlan plan =
      planNotes(record.bases(), localFilesOf(app().dataDir, local, record.bases()), {},
                local.unreadable.empty());
  bool anything = false;
  // As push: notes in hidden folders are not sent, though they are there.
  const std::set<std::string> found(local.names.begin(), local.names.end());
  for (const NotePlan& note : plan.notes) {
    if (note.local != LocalSide::Absent && found.count(note.name) == 0) continue;
    const char* what = nullptr;
    switch (note.action) {
      case NoteAction::KeepLocalChange:
        what = "changed here";
        break;
      case NoteAction::NewHere:
        what = "new here";
        break;
      case NoteAction::DeletedHere:
        what = "deleted here";
        break;
      default:
        break;
    }
    if (what == nullptr) continue;
    std::printf("%s: %s\n", what, shown(note.name).c_str());
    anything = true;
  }
  for (const KeptCopy& copy : record.keptCopies()) {
    const std::string path = inDataDir(copy.trashPath);
    if (!pathExists(path)) continue;  // looked at and cleared away already
    std::printf("conflict: %s; your version is in %s\n", shown(copy.noteName).c_str(),
                shown(path).c_str());
    anything = true;
  }
  if (plan.localEmptied) {
    reportWarning("the data directory " + shown(app().dataDir) +
                  " holds no notes while the sync record knows " +
                  std::to_string(record.bases().size()) +
                  "; vesk -p deletes nothing, and vesk -s brings them back");
  } else if (!anything && allRead) {
    std::puts("Nothing to send.");
  }
  return allRead;
}

}  // namespace vesk
