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
#include "notes/trash.h"

namespace vesk {

bool editNote(const std::string& typedName) {
  const std::optional<std::string> named = noteNameFromCommandLine(typedName);
  if (!named) return false;
  const std::string& noteName = *named;
  const std::string localPath = localPathOf(noteName);
  SyncRecord record = SyncRecord::load();
  EncryptedStore& store = runStore(record);
  // An encrypted store whose key cannot be had here (no passphrase, a wrong one): nothing
  // changes, here or there (the store said why).
  if (!store.openIfEncrypted()) return false;

  const PullReport pulled = pullNote(store, noteName, record);
  // The pull may have found the store encrypted, and its key out of reach here.
  if (!store.openIfEncrypted()) return false;
  reportPullWarnings(noteName, pulled, /*inSync=*/false);
  auto reportFailedPull = [&] {
    reportWarning("could not download " + shown(noteName) + ": " + pulled.outcome.reason +
                  "; editing the local copy");
  };
  if (pulled.result == PullResult::Failed) reportFailedPull();
  if (pulled.result == PullResult::Conflict) {
    if (std::string kept = belowDataDir(pulled.trashedTo); !kept.empty()) {
      record.addKeptCopy(KeptCopy{noteName, std::move(kept)});
    }
  }
  // The record follows the files, never runs ahead of them.
  saveRecord(record);
  const std::optional<NoteBase> base = record.base(noteName);

  const std::optional<std::string> before = fileHash(localPath);
  makeDirectories(parentOf(localPath), 0700);
  const std::string editor = chosenEditor();
  if (Outcome started = runEditor(editorCommand(editor, namesProgram), localPath); !started) {
    // Without nano, a user who never set an editor learns what to set.
    const std::string hint =
        editor == kDefaultEditor ? "; set EDITOR to the editor you use" : std::string();
    reportError("could not start the editor " + shown(editor) + ": " + started.reason + hint);
    return false;
  }
  // The editor filled the screen since a conflict, or a store that does not answer for itself
  // (a wrong setting), was reported: say it again where it is seen.
  if (pulled.result == PullResult::Conflict) reportPullWarnings(noteName, pulled, false);
  if (pulled.storeUnconfirmed) reportFailedPull();

  if (!pathExists(localPath)) return true;  // removed or never saved: nothing to upload
  // Upload when the file differs from what the store holds as far as vesk knows (so a change
  // that an earlier upload could not bring up goes now); with nothing known, when the editor
  // changed it.
  bool changed = false;
  const Expectation expected = expectationFor(base, &pulled);
  if (remoteVersionKnown(base, pulled)) {
    std::string local;
    if (Outcome read = blobIdOfFile(localPath, local); !read) {
      reportError("could not upload " + shown(noteName) +
                  ": cannot read the local file: " + read.reason);
      return false;
    }
    changed = local != expected.blobId;  // no note in the store: any file is a change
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
  const ChangeResult uploaded = pushNote(store, noteName, content, expected, record);
  saveRecord(record);
  if (!uploaded.outcome) {
    reportUploadFailure(noteName, localPath, uploaded);
    return false;
  }
  return true;
}

}  // namespace vesk
