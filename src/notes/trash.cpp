/*
 * Puts a note's local copy aside below the data directory instead of deleting it. moveToTrash
 * inspects the local path, asks for a free destination, creates its folders, then renames the file
 * or, for a link that must stay, copies the content. The naming rule takes its clock value and its
 * "taken" test as arguments, so it touches neither the clock nor the disk itself. The last two
 * functions turn absolute paths into ones relative to the data directory and back.
 */
#include "notes/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "notes/note_names.h"
#include "settings/app_state.h"

namespace vesk {
namespace {

// Uses lstat so that a dangling symbolic link still counts as taken; stat would follow it and
// report nothing there.
bool isTaken(const std::string& path) {
  struct stat existing {};
  return lstat(path.c_str(), &existing) == 0;
}

std::string freeTrashPath(const std::string& noteName) {
  const std::time_t now = std::time(nullptr);
  std::tm localTime{};
  localtime_r(&now, &localTime);
  return trashPathFor(app().dataDir, noteName, localTime, isTaken);
}

// Copies a file's content into a new file that nothing else may have taken meanwhile.
Outcome copyInto(const std::string& source, const std::string& destination) {
  std::string content;
  if (Outcome read = readWholeFile(source, content); !read) return read;
  // O_EXCL makes the open fail if the name was taken after the free path was chosen, so an
  // existing trash copy is never overwritten.
  const int fd = open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return Outcome::failure(errorText(errno));
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t count = write(fd, content.data() + done, content.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      // The error number is saved first because close and unlink may overwrite errno.
      const int error = errno;
      close(fd);
      unlink(destination.c_str());
      return Outcome::failure(errorText(error));
    }
    done += static_cast<std::size_t>(count);
  }
  if (fsync(fd) != 0 || close(fd) != 0) {
    unlink(destination.c_str());
    return Outcome::failure(errorText(errno));
  }
  return Outcome::success();
}

}  // namespace

std::string trashPathFor(const std::string& dataDir, const std::string& noteName,
                         const std::tm& localTime,
                         const std::function<bool(const std::string&)>& isTaken) {
  const std::string plain = joinPath(joinPath(dataDir, kTrashFolderName), noteName);
  if (!isTaken(plain)) return plain;
  std::string stem = plain;
  std::string suffix;
  if (stem.size() > 3 && hasNoteSuffix(stem)) {
    stem.resize(stem.size() - 3);
    suffix = ".md";
  }
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &localTime);
  const std::string dated = stem + "." + stamp;
  if (!isTaken(dated + suffix)) return dated + suffix;
  for (int counter = 2;; ++counter) {
    const std::string numbered = dated + "-" + std::to_string(counter) + suffix;
    if (!isTaken(numbered)) return numbered;
  }
}

Outcome moveToTrash(const std::string& noteName, bool keepLinks, std::string& trashedTo) {
  trashedTo.clear();
  const std::string local = localPathOf(noteName);
  struct stat info {};
  // A missing file or a directory counts as success, and the empty trashedTo tells the caller that
  // nothing was moved.
  if (lstat(local.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return Outcome::success();
  const std::string destination = freeTrashPath(noteName);
  // The parent is taken from the destination, not the trash folder, because a note name may itself
  // contain folders.
  if (Outcome made = makeDirectories(parentOf(destination), 0700); !made) {
    return Outcome::failure("could not move the local copy to the trash: " + made.reason);
  }
  if (keepLinks && S_ISLNK(info.st_mode)) {
    if (Outcome copied = copyInto(local, destination); !copied) {
      return Outcome::failure("could not copy the local copy to the trash: " + copied.reason);
    }
  } else if (std::rename(local.c_str(), destination.c_str()) != 0) {
    return Outcome::failure("could not move the local copy to the trash: " + errorText(errno));
  }
  trashedTo = destination;
  return Outcome::success();
}

std::string belowDataDir(const std::string& path) {
  const std::string& dataDir = app().dataDir;
  // The slash check stops a sibling with the same prefix from matching: for "/d/notes",
  // "/d/notes/a" gives "a" but "/d/notes-old/a" gives "".
  if (path.size() > dataDir.size() && path.compare(0, dataDir.size(), dataDir) == 0 &&
      path[dataDir.size()] == '/') {
    return path.substr(dataDir.size() + 1);
  }
  return "";
}

std::string inDataDir(const std::string& relativePath) {
  return joinPath(app().dataDir, relativePath);
}

}  // namespace vesk
