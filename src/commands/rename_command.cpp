#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "common/files.h"
#include "common/paths.h"
#include "common/report.h"
#include "notes/commands.h"
#include "notes/note_names.h"
#include "remote/remote_ops.h"

namespace vesk {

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
  if (Outcome renamed = remoteRename(oldName, newName); !renamed) {
    reportError("could not rename " + oldName + " to " + newName + ": " + renamed.reason +
                "; the local file was not moved");
    return false;
  }
  // A note that had no local copy has nothing to move here.
  struct stat info {};
  if (lstat(oldPath.c_str(), &info) == 0) {
    makeDirectories(parentOf(newPath), 0700);
    if (std::rename(oldPath.c_str(), newPath.c_str()) != 0) {
      reportError("could not move " + oldPath + " to " + newPath + ": " + errorText(errno));
      return false;
    }
  }
  std::puts("Renamed.");
  return true;
}

}  // namespace vesk
