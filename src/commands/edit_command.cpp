#include "commands/commands.h"
#include "commands/editor.h"
#include "commands/messages.h"
#include "commands/note_transfer.h"
#include "commands/run_store.h"
#include "common/digest.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/report.h"
#include "notes/fingerprint.h"
#include "notes/note_names.h"
#include "notes/sync_record.h"

namespace vesk {
namespace {

// What the store holds as far as vesk knows: the pulled content, or else the base; nothing when
// neither is known. An empty id stands for "no such note".
std::optional<std::string> knownRemote(const PullReport& pulled,
                                       const std::optional<NoteBase>& base) {
  if (pulled.result == PullResult::NotInStore ||
      (pulled.result == PullResult::KeptLocalChange && pulled.remote.blobId.empty())) {
    return std::string();
  }
  if (pulled.result != PullResult::Failed) return pulled.remote.blobId;
  if (base) return base->blobId;
  return std::nullopt;
}

}  // namespace

bool editNote(const std::string& typedName) {
  const std::optional<std::string> named = noteNameFromCommandLine(typedName);
  if (!named) return false;
  const std::string& noteName = *named;
  const std::string localPath = localPathOf(noteName);
  SyncRecord record = SyncRecord::load();
  RemoteStore& store = runStore();

  const PullReport pulled = pullNote(store, noteName, record);
  reportPullWarnings(noteName, pulled, /*inSync=*/false);
  if (pulled.result == PullResult::Failed) {
    reportWarning("could not download " + shown(noteName) + ": " + pulled.outcome.reason +
                  "; editing the local copy");
  }
  // The record follows the files, never runs ahead of them.
  saveRecord(record);
  const std::optional<NoteBase> base = record.base(noteName);

  const std::optional<std::string> before = fileHash(localPath);
  makeDirectories(parentOf(localPath), 0700);
  const std::string editor = chosenEditor();
  if (Outcome started = runEditor(editor, localPath); !started) {
    reportError("could not start the editor " + shown(editor) + ": " + started.reason);
    return false;
  }

  if (!pathExists(localPath)) return true;  // removed or never saved: nothing to upload
  // Upload when the file differs from what the store holds as far as vesk knows (so a change
  // that an earlier upload could not bring up goes now); with nothing known, when the editor
  // changed it.
  bool changed = false;
  const std::optional<std::string> remote = knownRemote(pulled, base);
  std::string local;
  if (remote && blobIdOfFile(localPath, local)) {
    changed = local != *remote;
  } else {
    const std::optional<std::string> after = fileHash(localPath);
    if (!before || !after) {
      reportError("could not compute the fingerprint of " + shown(localPath) +
                  "; the change stays there");
      return false;
    }
    changed = *after != *before;
  }
  if (!changed) return true;

  std::string content;
  if (Outcome read = readWholeFile(localPath, content); !read) {
    reportError("could not upload " + shown(noteName) +
                ": cannot read the local file: " + read.reason);
    return false;
  }
  const ChangeResult uploaded =
      pushNote(store, noteName, content, expectationFor(pulled, base), record);
  saveRecord(record);
  if (!uploaded.outcome) {
    reportUploadFailure(noteName, localPath, uploaded);
    return false;
  }
  return true;
}

}  // namespace vesk
