#include <cstdio>

#include "commands/commands.h"
#include "commands/messages.h"
#include "commands/note_transfer.h"
#include "commands/progress_line.h"
#include "commands/run_store.h"
#include "common/digest.h"
#include "common/files.h"
#include "common/report.h"
#include "notes/local_notes.h"
#include "notes/note_names.h"
#include "notes/sync_record.h"
#include "settings/app_state.h"

namespace vesk {
namespace {

// Uploads one note unless the store has it already as far as the record knows. Only the
// record is written here: never a note, here or there, but the one uploaded.
bool pushOne(RemoteStore& store, const std::string& noteName, SyncRecord& record) {
  const std::string failed = "could not upload " + shown(noteName) + ": ";
  if (const std::optional<std::string> problem = storeNameProblem(noteName)) {
    reportError(failed + *problem);
    return false;
  }
  const std::string localPath = localPathOf(noteName);
  std::string content;
  if (Outcome read = readWholeFile(localPath, content); !read) {
    reportError(failed + "cannot read the local file: " + read.reason);
    return false;
  }
  std::string localId;
  if (Outcome hashed = blobId(content, localId); !hashed) {
    reportError(failed + hashed.reason);
    return false;
  }
  const std::optional<NoteBase> base = record.base(noteName);
  if (base && base->blobId == localId) return true;  // in step with the store

  const ChangeResult uploaded =
      pushNote(store, noteName, content, expectationFor(base), record);
  if (uploaded.outcome) return true;
  if (uploaded.refusal == Refusal::MovedOn) {
    // A sync settles it: the pull keeps both versions (the local one in the trash).
    reportError(failed +
                (base ? uploaded.outcome.reason
                      : std::string("the remote store holds another version")) +
                "; vesk -s keeps both versions");
  } else {
    reportError(failed + uploaded.outcome.reason + "; the change stays in " + shown(localPath));
  }
  return false;
}

}  // namespace

bool pushAll() {
  std::printf("Pushing notes... [%s]\n", app().engine.c_str());
  flushOutput();
  SyncRecord record = SyncRecord::load();
  RemoteStore& store = runStore();
  const LocalNotes local = findLocalNotes(app().dataDir);
  bool allPushed = true;
  for (const auto& [path, why] : local.unreadable) {
    reportError("could not read " + shown(path) + ": " + why.reason);
    allPushed = false;
  }
  {
    ProgressLine progress("Pushing");
    for (std::size_t i = 0; i < local.names.size(); ++i) {
      progress.show(i + 1, local.names.size(), shown(local.names[i]));
      if (!pushOne(store, local.names[i], record)) allPushed = false;
    }
  }
  saveRecord(record);
  if (!allPushed) return false;
  std::puts("Push complete.");
  return true;
}

}  // namespace vesk
