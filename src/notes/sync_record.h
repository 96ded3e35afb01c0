#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/outcome.h"

namespace vesk {

// What vesk last had in common with the store for one note.
struct NoteBase {
  std::string blobId;  // the content's git blob id
  std::string etag;    // the store's version tag of that content (WebDAV ETag), or ""

  bool operator==(const NoteBase&) const = default;
};

using NoteBases = std::map<std::string, NoteBase>;

// The record's text for one store (pure). Names and tags are stored percent-escaped, so any byte
// may stand in them; a closing line tells a whole record from a cut one.
std::string formatSyncRecord(std::string_view store, const NoteBases& bases);

// The bases a record's text gives for `store`; empty when the text is damaged in any way or
// belongs to another store, since a base from elsewhere says nothing about this store (pure).
NoteBases parseSyncRecord(std::string_view text, std::string_view store);

// The sync record of the data directory, for the store of this run. A note has one entry, under
// the name of its file below the data directory, however the name was spelt. Commands change
// entries through it and save: saving reads the file afresh and writes back only the entries this
// run changed, so that two runs at once never undo each other's entries.
class SyncRecord {
 public:
  SyncRecord(std::string path, std::string store);

  // Reads the record file; a missing, unreadable or damaged one is an empty record.
  static SyncRecord load();

  std::optional<NoteBase> base(const std::string& noteName) const;
  void set(const std::string& noteName, const NoteBase& base);
  void drop(const std::string& noteName);
  void move(const std::string& oldName, const std::string& newName);

  // Writes the record (a new file renamed over the old) when anything changed.
  Outcome save();

 private:
  std::string path_;
  std::string store_;
  NoteBases bases_;
  std::map<std::string, std::optional<NoteBase>> changes_;
};

// Which store the record of this run belongs to: the engine with its API or folder URL.
std::string currentStoreIdentity();

}  // namespace vesk
