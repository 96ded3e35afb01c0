/*
 * Reads files, makes directories and replaces a file's content through a temporary file renamed
 * over the real one. A ReplacementFile first resolves symbolic links, creates its temporary file
 * in the target's own directory, takes bytes through write() and changes the target only in
 * commit(). An error kept in status_ blocks later writes and the commit. The temporary file is
 * created, renamed and removed while InterruptsHeld is alive, so the signal cleanup's list agrees
 * with what is on disk.
 */
#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/interrupt.h"
#include "common/paths.h"

namespace vesk {
namespace {

mode_t currentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

std::string errorText(int error) { return std::strerror(error); }

bool isDiskFull(const Outcome& failure) {
  if (failure) return false;
  // The words are searched for inside the reason, so a reason with other text around them still
  // counts.
  for (const int error : {ENOSPC, EDQUOT}) {
    if (failure.reason.find(errorText(error)) != std::string::npos) return true;
  }
  return false;
}

std::string resolveForWriting(const std::string& path) {
  std::string current = path;
  // The limit ends a circle of links, such as a pointing to b and b to a, where realpath fails at
  // each hop.
  for (int hops = 0; hops < 40; ++hops) {
    if (char* real = realpath(current.c_str(), nullptr)) {
      std::string resolved(real);
      std::free(real);
      return resolved;
    }
    // Not there (yet): a dangling link is followed to where its target would be.
    struct stat info {};
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t length = readlink(current.c_str(), target.data(), PATH_MAX);
    if (length <= 0) return current;
    const std::string text(target.data(), static_cast<std::size_t>(length));
    if (text.front() == '/') {
      current = text;
      continue;
    }
    // Relative to the directory that really holds the link.
    char* directory = realpath(parentOf(current).c_str(), nullptr);
    if (directory == nullptr) return current;
    // If the link's directory is really /data/notes and its text is ../b.md, the next hop tries
    // /data/notes/../b.md.
    current = std::string(directory) + "/" + text;
    std::free(directory);
  }
  return current;
}

Outcome makeDirectories(const std::string& path, mode_t mode) {
  if (path.empty()) return Outcome::success();
  struct stat existing {};
  if (stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return Outcome::success();
  std::string prefix;
  std::size_t position = 0;
  while (position <= path.size()) {
    std::size_t slash = path.find('/', position);
    if (slash == std::string::npos) slash = path.size();
    // For a/b this makes a, then a/b; a leading slash gives an empty prefix, which is skipped.
    prefix = path.substr(0, slash);
    position = slash + 1;
    if (prefix.empty() || prefix == "." || prefix == "..") continue;
    if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
      return Outcome::failure(errorText(errno));
    }
  }
  // EEXIST is let through above even for a plain file, so the end result is checked here.
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return Outcome::failure(errorText(errno));
  if (!S_ISDIR(info.st_mode)) return Outcome::failure(errorText(ENOTDIR));
  return Outcome::success();
}

Outcome readWholeFile(const std::string& path, std::string& content) {
  content.clear();
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return Outcome::failure(errorText(errno));
  struct stat info {};
  // The size only saves reallocations; the loop below reads to the end whatever fstat said.
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    content.reserve(static_cast<std::size_t>(info.st_size));
  }
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t count = read(fd, buffer.data(), buffer.size());
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      // close() may change errno, so it is kept first.
      const int error = errno;
      close(fd);
      content.clear();
      return Outcome::failure(errorText(error));
    }
    content.append(buffer.data(), static_cast<std::size_t>(count));
  }
  close(fd);
  return Outcome::success();
}

Outcome checkReadable(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return Outcome::failure(errorText(errno));
  struct stat info {};
  // Opening a directory with O_RDONLY succeeds, so it has to be told apart here.
  const bool directory = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
  close(fd);
  return directory ? Outcome::failure(errorText(EISDIR)) : Outcome::success();
}

bool pathExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

ReplacementFile::ReplacementFile(const std::string& path, mode_t newFileMode, bool forceMode)
    : target_(resolveForWriting(path)) {
  const std::string pattern = joinPath(parentOf(target_), ".vesk-tmp-XXXXXX");
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  {
    // A signal between mkstemp and the listing would otherwise leave the file behind.
    const InterruptsHeld held;
    fd_ = mkstemp(name.data());
    if (fd_ < 0) {
      status_ = Outcome::failure(errorText(errno));
      return;
    }
    temporary_ = name.data();
    watchSlot_ = watchTemporaryFile(temporary_.c_str());
  }
  // mkstemp gives access to the owner alone, so the mode is set explicitly: 0666 under umask 022
  // becomes 0644.
  mode_t mode = newFileMode & ~currentUmask();
  struct stat existing {};
  if (forceMode) {
    mode = newFileMode;
  } else if (stat(target_.c_str(), &existing) == 0) {
    mode = existing.st_mode & 07777;
  }
  if (fchmod(fd_, mode) != 0) status_ = Outcome::failure(errorText(errno));
}

ReplacementFile::~ReplacementFile() {
  if (fd_ >= 0) close(fd_);
  const InterruptsHeld held;
  // After a successful commit temporary_ is empty, so nothing is removed, and slot -1 is ignored.
  if (!temporary_.empty()) unlink(temporary_.c_str());
  unwatchTemporaryFile(watchSlot_);
}

bool ReplacementFile::write(const char* data, std::size_t size) {
  if (!status_) return false;
  while (size > 0) {
    const ssize_t count = ::write(fd_, data, size);
    if (count < 0) {
      if (errno == EINTR) continue;
      status_ = Outcome::failure(errorText(errno));
      return false;
    }
    data += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

Outcome ReplacementFile::commit(bool flushToDisk) {
  if (!status_) return status_;
  if (flushToDisk && fsync(fd_) != 0) return status_ = Outcome::failure(errorText(errno));
  // close() can report a late write error, so it must succeed before the rename. fd_ is cleared
  // either way, which keeps the destructor from closing it again.
  const int closed = close(fd_);
  fd_ = -1;
  if (closed != 0) return status_ = Outcome::failure(errorText(errno));
  const InterruptsHeld held;
  if (rename(temporary_.c_str(), target_.c_str()) != 0) {
    return status_ = Outcome::failure(errorText(errno));
  }
  temporary_.clear();
  unwatchTemporaryFile(watchSlot_);
  watchSlot_ = -1;
  return Outcome::success();
}

}  // namespace vesk
