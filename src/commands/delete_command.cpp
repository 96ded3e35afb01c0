#include <cctype>
#include <cerrno>
#include <cstdio>

#include "commands/commands.h"
#include "commands/messages.h"
#include "commands/note_transfer.h"
#include "commands/run_store.h"
#include "common/digest.h"
#include "common/files.h"
#include "common/line_input.h"
#include "common/report.h"
#include "notes/note_names.h"
#include "notes/sync_record.h"

namespace vesk {
namespace {

// The first word of a line of input, lower-cased.
std::string firstWordLowered(const std::string& line) {
  auto isBlank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  std::size_t start = 0;
  while (start < line.size() && line[start] != '\n' && isBlank(line[start])) ++start;
  std::string word;
  for (std::size_t i = start; i < line.size() && !isBlank(line[i]); ++i) {
    word += static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
  }
  return word;
}

}  // namespace

bool deleteNote(const std::string& typedName) {
  const std::optional<std::string> named = noteNameFromCommandLine(typedName);
  if (!named) return false;
  const std::string& noteName = *named;
  const std::string localPath = localPathOf(noteName);
  if (!pathExists(localPath)) {
    reportError("not found");
    return false;
  }
  std::printf("Delete '%s'? [y/N] ", noteName.c_str());
  flushOutput();
  if (firstWordLowered(readInputLine()) != "y") return true;

  // The local file goes only once the remote note is gone; otherwise the next sync would bring
  // back a note the user believes deleted.
  // Nor does it go over a change made elsewhere that was never seen here.
  SyncRecord record = SyncRecord::load();
  const std::optional<NoteBase> base = record.base(noteName);
  std::string localId;
  if (!base) blobIdOfFile(localPath, localId);  // nothing seen: the store may hold this or nothing
  const Expectation expected = expectationFor(base, nullptr, localId);
  if (const ChangeResult deleted = runStore(record).remove(noteName, expected); !deleted.outcome) {
    if (deleted.refusal == Refusal::MovedOn || deleted.refusal == Refusal::OtherVersion) {
      reportError("could not delete " + shown(noteName) + ": " + deleted.outcome.reason +
                  "; vesk " + shown(noteName) + " shows it");
    } else {
      reportError("could not delete " + shown(noteName) + ": " + deleted.outcome.reason +
                  "; the local file was kept");
    }
    return false;
  }
  record.drop(noteName);
  saveRecord(record);
  if (std::remove(localPath.c_str()) != 0 && errno != ENOENT) {
    // Half done: the user must know that the store's copy is gone already.
    reportError("the remote note " + shown(noteName) + " was deleted, but could not remove " +
                shown(localPath) + ": " + errorText(errno));
    return false;
  }
  std::puts("Deleted.");
  return true;
}

}  // namespace vesk
