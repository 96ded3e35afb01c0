/*
 * Turns the results of pulls, uploads and record saves into messages for the user, passing note
 * names and paths through shown() first, and checks the note names typed on the command line.
 */
#include "commands/messages.h"

#include "commands/run_store.h"
#include "common/report.h"
#include "common/text.h"
#include "notes/note_names.h"

namespace vesk {

std::string shown(const std::string& text) { return escapeForTerminal(text); }

void reportPullWarnings(const std::string& noteName, const PullReport& pulled, bool inSync) {
  switch (pulled.result) {
    case PullResult::NotInStore:
      // An empty trashedTo means no local copy was moved, so there is nothing to tell.
      if (!pulled.trashedTo.empty()) {
        reportWarning(shown(noteName) +
                      " is not in the remote store; the local copy was moved to " +
                      shown(pulled.trashedTo));
      }
      break;
    case PullResult::Conflict:
      reportWarning(shown(noteName) +
                    " changed both here and in the remote store; your version was moved to " +
                    shown(pulled.trashedTo));
      break;
    case PullResult::KeptLocalChange:
      if (inSync) {
        reportWarning(shown(noteName) + " has local changes that are not uploaded yet; kept " +
                      shown(localPathOf(noteName)) + "; vesk -p uploads it");
      }
      break;
    // A failed pull gets no message here; editNote reports it itself.
    default:
      break;
  }
}

void reportUploadFailure(const std::string& noteName, const std::string& localPath,
                         const ChangeResult& uploaded) {
  // Only these two refusals point the user to vesk -s; any other failure just says where the
  // change stays.
  const bool refused =
      uploaded.refusal == Refusal::MovedOn || uploaded.refusal == Refusal::OtherVersion;
  const std::string where = refused ? "; your version stays in " : "; the change stays in ";
  reportError("could not upload " + shown(noteName) + ": " + uploaded.outcome.reason + where +
              shown(localPath) + (refused ? "; vesk -s keeps both versions" : ""));
}

std::optional<std::string> noteNameFromCommandLine(const std::string& typedName) {
  std::optional<std::string> noteName = noteNameFor(typedName);
  if (!noteName) {
    // The caller gets nullopt with the error already told, so it only has to stop.
    reportNotice("Invalid name");
    return std::nullopt;
  }
  return canonicalNoteName(*noteName);
}

void saveRecord(SyncRecord& record) {
  // This comes before save() so that what it puts in the record is written too. A failed save only
  // warns: the caller's result stands.
  keepStoreFacts(record);
  if (Outcome saved = record.save(); !saved) {
    reportWarning("could not save the sync record: " + saved.reason);
  }
}

}  // namespace vesk
