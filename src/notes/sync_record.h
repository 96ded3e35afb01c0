#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/outcome.h"
#include "common/store_facts.h"

namespace vesk {

// What vesk last had in common with the store for one note.
struct NoteBase {
  std::string blobId;  // the content's git blob id
  std::string etag;    // the store's version tag of that content (WebDAV ETag), or ""
  // In an encrypted store: the git blob id of the stored (encrypted) file, which the store's
  // listings and looks give; "" when the store keeps the content itself.
  std::string storedId = std::string();
  // Both sides held this content when the entry was written, so a side that lacks the note later
  // removed it there. Entries carried over from a record of a vesk that did not track removals
  // mean only that the content was seen once: a note missing from either side then tells nothing.
  bool tracked = true;

  bool operator==(const NoteBase&) const = default;
};

using NoteBases = std::map<std::string, NoteBase>;

// One note of a store's listing: its name and the content id the listing gave it.
struct ListedEntry {
  std::string name;
  std::string sha;

  bool operator==(const ListedEntry&) const = default;
};

// The store's listing after the last sync in which every listed note ended in step (or kept a
// local change), with the version the store gave it: while the store answers that its listing is
// still that version, these are its notes.
struct KnownListing {
  std::string version;             // "" when no listing is known
  std::vector<ListedEntry> notes;  // in the listing's order

  bool operator==(const KnownListing&) const = default;
};

// A note's local version that a sync or an edit moved into the trash folder because it changed on
// both sides: the path of the copy, below the data directory.
struct KeptCopy {
  std::string noteName;
  std::string trashPath;

  bool operator==(const KeptCopy&) const = default;
};

struct SyncRecordContent {
  NoteBases bases;
  KnownListing listing;
  // What the store has shown of conditional changes: "honoured", "refused", or "" (not known).
  std::string conditions;
  // The store was seen to be encrypted (a store once encrypted stays so).
  bool encrypted = false;
  // The conflict copies kept since the last sync began.
  std::vector<KeptCopy> keptCopies = {};
  // The blob id of the store's key object as last seen; "" when none was.
  std::string keyObjectId = std::string();

  bool operator==(const SyncRecordContent&) const = default;
};

// The record's text for one store (pure). Names, tags and versions are stored percent-escaped,
// so any byte may stand in them; a closing line tells a whole record from a cut one.
std::string formatSyncRecord(std::string_view store, const NoteBases& bases,
                             const KnownListing& listing = {}, std::string_view conditions = "",
                             bool encrypted = false, const std::vector<KeptCopy>& keptCopies = {},
                             std::string_view keyObjectId = "");

// What a record's text gives for `store`; empty when the text is damaged in any way or belongs
// to another store, since a base from elsewhere says nothing about this store (pure). The
// entries of a record written before removals were tracked come back untracked, and its known
// listing is forgotten: that vesk listed only the top level of a GitHub repository.
SyncRecordContent readSyncRecord(std::string_view text, std::string_view store);

// The bases alone.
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
  const NoteBases& bases() const { return bases_; }
  void set(const std::string& noteName, const NoteBase& base);
  void drop(const std::string& noteName);
  void move(const std::string& oldName, const std::string& newName);

  const KnownListing& listing() const { return listing_; }
  // Keeps a listing as the store's known one; an empty one forgets it.
  void setListing(KnownListing listing);

  // What earlier runs learnt of the store. Whether the store is plain is never kept: another
  // machine may encrypt it any time, so each run learns that afresh.
  StoreFacts facts() const;
  // Keeps what this run knows of the store, to be saved with the record.
  void keepFacts(const StoreFacts& facts);

  const std::vector<KeptCopy>& keptCopies() const { return keptCopies_; }
  // A sync starts the list afresh; an edit adds to it.
  void clearKeptCopies();
  void addKeptCopy(KeptCopy copy);

  // Writes the record (a new file renamed over the old) when anything changed.
  Outcome save();

 private:
  std::string path_;
  std::string store_;
  NoteBases bases_;
  std::map<std::string, std::optional<NoteBase>> changes_;
  KnownListing listing_;
  bool listingChanged_ = false;
  std::string conditions_;
  bool conditionsChanged_ = false;
  bool encrypted_ = false;
  bool encryptedChanged_ = false;
  std::vector<KeptCopy> keptCopies_;
  bool keptCopiesChanged_ = false;
  std::string keyObjectId_;
  bool keyObjectIdChanged_ = false;
};

// Which store the record of this run belongs to: the engine with its API or folder URL.
std::string currentStoreIdentity();

}  // namespace vesk
