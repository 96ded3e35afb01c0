#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/files.h"
#include "common/outcome.h"
#include "notes/sync_record.h"
#include "remote/store.h"

namespace vesk {

// What a pull did with a note.
enum class PullResult {
  Failed,           // the download or a local step failed: nothing changed
  TookRemote,       // the remote copy replaced the local file (or was written as a new one)
  AlreadyEqual,     // the local file already held the remote content
  KeptLocalChange,  // the local file holds a change the store does not have; it stays
  Conflict,         // both changed: the local version went to the trash, the remote one is in place
  NotInStore,       // the store has no such note (a local copy went to the trash: trashedTo)
  KeptDeletion,     // the local file was removed here and the store holds the base: it stays away
  Renamed,          // the remote note is a note renamed elsewhere: its local file moved here
};

struct PullReport {
  PullResult result = PullResult::Failed;
  Outcome outcome;          // why it failed
  std::string trashedTo;    // where the local version went, if it did
  NoteBase remote;          // the remote content's blob id and ETag, when the store has the note
  std::string renamedFrom;  // Renamed: the note whose local file became this one
  bool storeUnconfirmed = false;  // failed: the store did not answer for itself after a 404
};

// How a sync asks a pull to treat a missing local file.
struct PullOptions {
  // The local file was removed here: a remote copy that is the base is not brought back.
  bool removedHere = false;
  // For a note with no local file and no base: the note renamed elsewhere whose local file holds
  // this content (a blob id) and becomes this note, or "" for none.
  std::function<std::string(const std::string& blobId)> renamedFrom;
};

// A note's download on its way: the bytes go into a file beside the note, which only the pull's
// decision puts in place (or removes, with the object).
class Download {
 public:
  explicit Download(const std::string& noteName);
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  // Where the bytes go; valid as long as the download.
  ByteSink sink();

 private:
  friend PullReport finishPull(const std::string&, Download&, const FetchResult&, SyncRecord&,
                               const PullOptions&);
  friend PullReport pullNote(RemoteStore&, const std::string&, SyncRecord&);
  std::string localPath_;
  std::unique_ptr<ReplacementFile> incoming_;
  Outcome writing_;
};

// Decides by content against the record what becomes of the local file once a note's fetch has
// ended (never overwriting a change of its own), and updates the note's record entry.
PullReport finishPull(const std::string& noteName, Download& download, const FetchResult& fetched,
                      SyncRecord& record, const PullOptions& options = {});

// Moves a note's local file to a new note name, creating the folders it needs; never over an
// existing file.
Outcome moveLocalNote(const std::string& oldName, const std::string& newName);

// Brings the remote copy of a note down: its fetch, then finishPull. Before a 404 moves the local
// copy into the trash, the store confirms that it is there itself.
PullReport pullNote(RemoteStore& store, const std::string& noteName, SyncRecord& record);

// What a change of the note may replace or remove: what this command pulled (`pulled`, when the
// pull succeeded), else the base. With nothing seen, no note: an upload only creates one; a
// delete or rename, given the local file's content id, goes ahead only where the store holds
// that content or nothing.
Expectation expectationFor(const std::optional<NoteBase>& base, const PullReport* pulled = nullptr,
                           const std::string& localId = "");

// Whether the store's version of the note is known here: the base, or a pull that succeeded.
bool remoteVersionKnown(const std::optional<NoteBase>& base, const PullReport& pulled);

// Records uploaded content as the note's base when the upload went through (or the store held
// it already).
void recordUpload(const std::string& noteName, const std::string& content,
                  const ChangeResult& uploaded, SyncRecord& record);

// Uploads content under a note name, and records it (recordUpload).
ChangeResult pushNote(RemoteStore& store, const std::string& noteName, const std::string& content,
                      const Expectation& expected, SyncRecord& record);

}  // namespace vesk
