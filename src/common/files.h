#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "common/outcome.h"

namespace vesk {

// Creates a directory and every missing parent, new ones with `mode` before the umask. An existing
// directory is left as it is.
Outcome makeDirectories(const std::string& path, mode_t mode);

// Reads a whole file into `content`.
Outcome readWholeFile(const std::string& path, std::string& content);

// Whether a regular file can be opened for reading.
Outcome checkReadable(const std::string& path);

// Whether a path names something (a symbolic link counts by its target).
bool pathExists(const std::string& path);

// A new content for a file, written beside it and renamed over it only on commit(), so that the
// file holds either its old or its whole new content, never part of one. A symbolic link stays a
// link: its target is what gets replaced. The temporary file is removed unless committed.
class ReplacementFile {
 public:
  // `newFileMode` applies (before the umask) when the file does not exist yet; an existing file
  // keeps its mode unless `forceMode` is set, in which case the file always ends with that mode.
  ReplacementFile(const std::string& path, mode_t newFileMode, bool forceMode = false);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Whether the temporary file could be created; if not, why.
  const Outcome& status() const { return status_; }
  bool write(const char* data, std::size_t size);
  // The temporary file, to be read back before the commit.
  const std::string& temporaryPath() const { return temporary_; }
  // Puts the new content in the file's place. `flushToDisk` waits until the content is on the
  // disk first: needed where the content exists nowhere else (the settings), not for a copy of a
  // remote note, which a crash leaves either old or new on file systems that order a rename
  // after its data, and which can be pulled again.
  Outcome commit(bool flushToDisk);

 private:
  std::string target_;
  std::string temporary_;
  int fd_ = -1;
  int watchSlot_ = -1;
  Outcome status_;
};

// The file that writing to `path` really changes: symbolic links are followed as the system
// follows them (realpath), also a link whose target does not exist yet. `path` itself when it
// does not exist.
std::string resolveForWriting(const std::string& path);

std::string errorText(int error);

// Whether a failure is a full disk (or a used-up quota), told by the system's words for it: no
// later write is going to go better (pure).
bool isDiskFull(const Outcome& failure);

}  // namespace vesk
