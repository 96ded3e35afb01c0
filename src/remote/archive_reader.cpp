#include "remote/archive_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <exception>
#include <set>

#include "common/digest.h"
#include "common/text.h"

namespace vesk {
namespace {

constexpr std::size_t kReadBufferSize = 64 * 1024;

struct ArchiveFree {
  void operator()(archive* handle) const { archive_read_free(handle); }
};
using ArchiveHandle = std::unique_ptr<archive, ArchiveFree>;

// What the read callback shares with the reader: the source, and why it failed if it did, so the
// reader reports the transfer's own reason rather than libarchive's.
struct SourceState {
  const ArchiveSource& source;
  std::optional<Outcome> failure;
};

la_ssize_t pullFromSource(archive* handle, void* data, const void** buffer) {
  auto& state = *static_cast<SourceState*>(data);
  std::string_view chunk;
  Outcome pulled;
  // No exception may cross libarchive's C frames.
  try {
    pulled = state.source(chunk);
  } catch (const std::exception& error) {
    pulled = Outcome::failure(error.what());
  }
  if (!pulled) {
    state.failure = pulled;
    archive_set_error(handle, EIO, "%s", pulled.reason.c_str());
    return -1;
  }
  *buffer = chunk.data();
  return static_cast<la_ssize_t>(chunk.size());
}

Outcome failureOf(archive* handle, const SourceState& state) {
  if (state.failure) return *state.failure;
  const char* why = archive_error_string(handle);
  return Outcome::failure(std::string("the archive is broken: ") +
                          (why != nullptr ? why : "unknown error"));
}

// Links, devices, fifos and directories carry no note. A hard link reads as a regular file in
// libarchive, so its target is checked too.
bool isPlainFile(archive_entry* entry) {
  return archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr &&
         archive_entry_symlink(entry) == nullptr;
}

enum class Copied { kept, discarded, broken };

// Streams an entry's content to the sink while hashing it as a git blob; keeps it only when the
// blob id is the listed one. `broken` when the archive could not be read on.
Copied copyEntry(archive* handle, archive_entry* entry, std::string_view listedSha, NoteSink& sink,
                 std::vector<char>& buffer) {
  if (archive_entry_size_is_set(entry) == 0 || archive_entry_size(entry) < 0) {
    sink.abandon();
    return Copied::discarded;
  }
  const auto size = static_cast<unsigned long long>(archive_entry_size(entry));
  Digest digest(EVP_sha1());
  const std::string header = blobHeader(size);
  digest.update(header.data(), header.size());
  unsigned long long total = 0;
  for (;;) {
    // archive_read_data, not archive_read_data_block: it gives the holes of a sparse entry as
    // zeros, so the bytes hashed are the file's bytes.
    const la_ssize_t count = archive_read_data(handle, buffer.data(), buffer.size());
    if (count < 0) {
      sink.abandon();
      return Copied::broken;
    }
    if (count == 0) break;
    total += static_cast<unsigned long long>(count);
    digest.update(buffer.data(), static_cast<std::size_t>(count));
    if (!sink.write({buffer.data(), static_cast<std::size_t>(count)})) {
      sink.abandon();
      return archive_read_data_skip(handle) < ARCHIVE_WARN ? Copied::broken : Copied::discarded;
    }
  }
  std::string id;
  if (total != size || !digest.finish(id) || id != listedSha) {
    sink.abandon();
    return Copied::discarded;
  }
  return sink.finish() ? Copied::kept : Copied::discarded;
}

}  // namespace

std::optional<ArchivePath> splitArchivePath(std::string_view entryPath) {
  if (endsWith(entryPath, "/")) entryPath.remove_suffix(1);
  if (entryPath.empty() || startsWith(entryPath, "/")) return std::nullopt;
  for (std::string_view element : pathElements(entryPath)) {
    if (element.empty() || element == "." || element == "..") return std::nullopt;
  }
  const std::size_t slash = entryPath.find('/');
  if (slash == std::string_view::npos) return ArchivePath{entryPath, {}};
  return ArchivePath{entryPath.substr(0, slash), entryPath.substr(slash + 1)};
}

std::optional<std::string_view> noteNameInArchive(std::string_view entryPath,
                                                  std::string_view topFolder) {
  const std::optional<ArchivePath> path = splitArchivePath(entryPath);
  if (!path || path->topFolder != topFolder || path->belowTop.empty()) return std::nullopt;
  return path->belowTop;
}

ArchiveReading readNotesFromArchive(const ArchiveSource& source, const WantedNotes& wanted,
                                    const NoteSinkFor& sinkFor) {
  ArchiveReading reading;
  if (wanted.empty()) return reading;
  ArchiveHandle handle(archive_read_new());
  if (!handle) {
    reading.outcome = Outcome::failure("could not start reading the archive");
    return reading;
  }
  archive_read_support_filter_gzip(handle.get());
  archive_read_support_format_tar(handle.get());
  SourceState state{source, std::nullopt};
  if (archive_read_open(handle.get(), &state, nullptr, pullFromSource, nullptr) != ARCHIVE_OK) {
    reading.outcome = failureOf(handle.get(), state);
    return reading;
  }

  std::set<std::string, std::less<>> delivered;
  std::optional<std::string> topFolder;
  std::vector<char> buffer(kReadBufferSize);
  while (delivered.size() < wanted.size()) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(handle.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // A warning still gives the entry: in the C locale, a UTF-8 path that cannot be converted
    // is one, and archive_entry_pathname then gives its bytes as they are, which is what a note
    // name is compared with.
    if (status < ARCHIVE_WARN) {
      reading.outcome = failureOf(handle.get(), state);
      break;
    }
    const char* entryPath = archive_entry_pathname(entry);
    if (entryPath != nullptr && !topFolder) {
      if (const std::optional<ArchivePath> path = splitArchivePath(entryPath)) {
        topFolder = std::string(path->topFolder);
      }
    }
    std::optional<std::string_view> noteName;
    if (entryPath != nullptr && topFolder && isPlainFile(entry)) {
      noteName = noteNameInArchive(entryPath, *topFolder);
    }
    const auto listed = noteName ? wanted.find(*noteName) : wanted.end();
    std::unique_ptr<NoteSink> sink;
    if (listed != wanted.end() && !delivered.contains(listed->first)) sink = sinkFor(listed->first);
    if (!sink) {
      if (archive_read_data_skip(handle.get()) < ARCHIVE_WARN) {
        reading.outcome = failureOf(handle.get(), state);
        break;
      }
      continue;
    }
    const Copied copied = copyEntry(handle.get(), entry, listed->second, *sink, buffer);
    if (copied == Copied::broken) {
      reading.outcome = failureOf(handle.get(), state);
      break;
    }
    if (copied == Copied::kept) {
      delivered.insert(listed->first);
      reading.delivered.push_back(listed->first);
    }
  }
  return reading;
}

}  // namespace vesk
