#pragma once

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
};

struct PullReport {
  PullResult result = PullResult::Failed;
  Outcome outcome;        // why it failed
  std::string trashedTo;  // where the local version went, if it did
  NoteBase remote;        // the remote content's blob id and ETag, when the store has the note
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
  friend PullReport finishPull(const std::string&, Download&, const FetchResult&, SyncRecord&);
  std::string localPath_;
  std::unique_ptr<ReplacementFile> incoming_;
  Outcome writing_;
};

// Decides by content against the record what becomes of the local file once a note's fetch has
// ended (never overwriting a change of its own), and updates the note's record entry.
PullReport finishPull(const std::string& noteName, Download& download, const FetchResult& fetched,
                      SyncRecord& record);

// Brings the remote copy of a note down: its fetch, then finishPull.
PullReport pullNote(RemoteStore& store, const std::string& noteName, SyncRecord& record);

// What the store holds as far as vesk knows: what a pull found, else the base; nothing known
// when neither is.
Expectation expectationFor(const PullReport& pulled, const std::optional<NoteBase>& base);

// What the store holds as far as the record knows: the base, or no note when there is none.
Expectation expectationFor(const std::optional<NoteBase>& base);

// What a delete or rename expects of the remote note: the base when there is one, else anything.
Expectation expectationForChange(const std::optional<NoteBase>& base);

// Records uploaded content as the note's base when the upload went through (or the store held
// it already).
void recordUpload(const std::string& noteName, const std::string& content,
                  const ChangeResult& uploaded, SyncRecord& record);

// Uploads content under a note name, and records it (recordUpload).
ChangeResult pushNote(RemoteStore& store, const std::string& noteName, const std::string& content,
                      const Expectation& expected, SyncRecord& record);

}  // namespace vesk
