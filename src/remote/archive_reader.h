#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/outcome.h"

namespace vesk {

// Where the content of one note found in an archive goes while it is read. Exactly one of
// finish() and abandon() is called last.
class NoteSink {
 public:
  virtual ~NoteSink() = default;
  virtual Outcome write(std::string_view bytes) = 0;
  // The content is whole and its blob id is the listed one: keep it. A failure keeps nothing.
  virtual Outcome finish() = 0;
  // The content is not the listed one, or could not be read whole: keep nothing of it.
  virtual void abandon() = 0;
};

// Gives the archive's next bytes, pulled as they are needed; an empty chunk at the end. A chunk
// stays valid until the next call.
using ArchiveSource = std::function<Outcome(std::string_view& chunk)>;

// The sink for a note's content, or nullptr when the note is not to be taken from the archive.
using NoteSinkFor = std::function<std::unique_ptr<NoteSink>(const std::string& noteName)>;

// The notes to take from an archive: note name -> the blob id that the listing gives it.
using WantedNotes = std::map<std::string, std::string, std::less<>>;

struct ArchiveReading {
  std::vector<std::string> delivered;  // in the archive's order, each once
  Outcome outcome;                     // a failure when the archive broke off or is none
};

// Reads a repository archive as GitHub's tarball endpoint sends it (a gzip'd tar whose entries all
// lie below one top folder) from `source`, and gives each wanted note's content to its sink. An
// entry is used only when it is a regular file (no link, device or directory) whose path below the
// top folder is a wanted name not delivered yet, and whose content has the listed blob id; the
// content is hashed while it streams to the sink, so memory stays bounded however large an entry
// or the archive is. Other entries are skipped unread. Reading stops as soon as every wanted note
// was delivered; the rest of the stream is left for the caller to drop. A broken, cut or
// non-archive stream ends in a failure, with what was delivered before it kept.
ArchiveReading readNotesFromArchive(const ArchiveSource& source, const WantedNotes& wanted,
                                    const NoteSinkFor& sinkFor);

// An entry's path split after its first element, the archive's top folder.
struct ArchivePath {
  std::string_view topFolder;
  std::string_view belowTop;

  bool operator==(const ArchivePath&) const = default;
};

// Nothing for a path that is absolute or has an empty, "." or ".." element; one trailing "/", as a
// directory's path has, is no element. `belowTop` is "" for the top folder itself (pure).
std::optional<ArchivePath> splitArchivePath(std::string_view entryPath);

// The note name an entry's path stands for: its path below the top folder when the path is clean,
// lies below `topFolder` and is not the folder itself; nothing otherwise (pure).
std::optional<std::string_view> noteNameInArchive(std::string_view entryPath,
                                                  std::string_view topFolder);

}  // namespace vesk
