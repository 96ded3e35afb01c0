#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "commands/commands.h"
#include "commands/messages.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/report.h"
#include "notes/note_names.h"
#include "notes/sync_record.h"
#include "remote/store.h"

namespace vesk {
namespace {

// The note's content for a store that renames by copying: the old local file, or the remote copy
// when there is no readable local one.
Outcome noteContent(const std::string& noteName, std::string& content) {
  if (readWholeFile(localPathOf(noteName), content)) return Outcome::success();
  content.clear();
  const FetchResult fetched = fetchNote(noteName, [&content](const char* data, std::size_t size) {
    content.append(data, size);
    return true;
  });
  if (!fetched.outcome) return fetched.outcome;
  if (fetched.notFound) return Outcome::failure("no local copy and not in the remote store");
  return Outcome::success();
}

}  // namespace

bool renameNote(const std::string& typedOldName, const std::string& typedNewName) {
  const std::string oldName = sanitize(typedOldName);
  const std::string newName = sanitize(typedNewName);
  const std::string oldPath = localPathOf(oldName);
  const std::string newPath = localPathOf(newName);
  // A note renamed to its own name (also spelt differently, as "/a" and "a") stays as it is:
  // moving it onto itself would delete it remotely.
  if (oldName == newName || oldPath == newPath) {
    std::puts("Renamed.");
    return true;
  }
  auto content = [&oldName](std::string& bytes) { return noteContent(oldName, bytes); };
  if (Outcome renamed = renameRemoteNote(oldName, newName, content); !renamed) {
    reportError("could not rename " + shown(oldName) + " to " + shown(newName) + ": " +
                renamed.reason + "; the local file was not moved");
    return false;
  }
  // A note that had no local copy has nothing to move here.
  struct stat info {};
  if (lstat(oldPath.c_str(), &info) == 0) {
    makeDirectories(parentOf(newPath), 0700);
    if (std::rename(oldPath.c_str(), newPath.c_str()) != 0) {
      reportError("could not move " + shown(oldPath) + " to " + shown(newPath) + ": " +
                  errorText(errno));
      return false;
    }
  }
  SyncRecord record = SyncRecord::load();
  record.move(oldName, newName);
  if (Outcome saved = record.save(); !saved) {
    reportWarning("could not save the sync record: " + saved.reason);
  }
  std::puts("Renamed.");
  return true;
}

}  // namespace vesk
