#include "common/files.h"
#include "common/paths.h"
#include "common/report.h"
#include "notes/commands.h"
#include "notes/editor.h"
#include "notes/fingerprint.h"
#include "notes/note_names.h"
#include "notes/trash.h"
#include "remote/remote_ops.h"

namespace vesk {

bool editNote(const std::string& typedName) {
  const std::string noteName = sanitize(typedName);
  const std::string localPath = localPathOf(noteName);

  const PullResult pulled = pullNote(noteName);
  if (!pulled.trashedTo.empty()) reportTrashed(noteName, pulled.trashedTo);
  if (!pulled.outcome) {
    reportWarning("could not download " + noteName + ": " + pulled.outcome.reason +
                  "; editing the local copy");
  }

  const std::string before = fileHash(localPath);
  makeDirectories(parentOf(localPath), 0700);
  runEditor(chosenEditor(), localPath);

  if (!pathExists(localPath)) return true;  // removed or never saved: nothing to upload
  if (fileHash(localPath) == before) return true;
  if (Outcome pushed = pushNote(noteName); !pushed) {
    reportError("could not upload " + noteName + ": " + pushed.reason + "; the change stays in " +
                localPath);
    return false;
  }
  return true;
}

}  // namespace vesk
