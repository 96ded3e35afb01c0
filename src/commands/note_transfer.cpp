/*
 * Moves single notes between the remote store and the data directory and keeps the sync record in
 * step. A pull streams the fetched bytes into a replacement file beside the note, compares the
 * content ids of the local file, the recorded base and the download, and only then commits the
 * replacement, trashes the local copy or leaves it alone. For a push, expectationFor turns a pull
 * or the base into the condition the change must meet, and recordUpload makes the uploaded content
 * the new base. Saving the record is left to the callers.
 */
#include "commands/note_transfer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "common/digest.h"
#include "common/files.h"
#include "common/paths.h"
#include "notes/note_names.h"
#include "notes/sync_decision.h"
#include "notes/trash.h"
#include "settings/app_state.h"

namespace vesk {
namespace {

// The mode of a new local file, before the umask; an existing file keeps its own.
mode_t newFileMode() { return app().engine == kEngineGitHub ? 0644 : 0666; }

PullReport failed(Outcome why) {
  PullReport report;
  report.outcome = std::move(why);
  return report;
}

// The content identity of the local file: nothing when there is none. A file that exists but
// cannot be read is a failure: a pull must not replace what it cannot compare.
Outcome localContent(const std::string& localPath, std::optional<std::string>& id) {
  id.reset();
  struct stat info {};
  if (stat(localPath.c_str(), &info) != 0) return Outcome::success();
  std::string value;
  if (Outcome read = blobIdOfFile(localPath, value); !read) {
    return Outcome::failure("could not read " + localPath + ": " + read.reason);
  }
  id = std::move(value);
  return Outcome::success();
}

std::optional<std::string> baseId(const std::optional<NoteBase>& base) {
  return base ? std::optional<std::string>(base->blobId) : std::nullopt;
}

// Settles a note the store does not have. The report's `remote` stays empty on each path, which
// expectationFor later reads as "no such note there"; a kept local change also leaves the record
// entry as it was.
PullReport pullAbsent(const std::string& noteName, const std::optional<std::string>& local,
                      SyncRecord& record) {
  PullReport report;
  report.result = PullResult::NotInStore;
  switch (decideAbsent(local, baseId(record.base(noteName)))) {
    case AbsentAction::Nothing:
      record.drop(noteName);
      break;
    case AbsentAction::KeepLocalChange:
      // Deleted elsewhere while it changed here: the next upload brings it back.
      report.result = PullResult::KeptLocalChange;
      break;
    case AbsentAction::MoveToTrash:
      // The entry is dropped only once the file is in the trash; after a failed move the base is
      // still there for the next pull to decide from.
      if (Outcome moved = moveToTrash(noteName, /*keepLinks=*/false, report.trashedTo); !moved) {
        return failed(moved);
      }
      record.drop(noteName);
      break;
  }
  return report;
}

}  // namespace

Download::Download(const std::string& noteName) : localPath_(localPathOf(noteName)) {
  makeDirectories(parentOf(localPath_), 0700);
}

ByteSink Download::sink() {
  return [this](const char* data, std::size_t size) {
    // Created with the first bytes, so a fetch that delivers none opens no file here; finishPull
    // makes the empty one when the store does hold an empty note.
    if (!incoming_) incoming_ = std::make_unique<ReplacementFile>(localPath_, newFileMode());
    if (!incoming_->write(data, size)) {
      // Kept for finishPull, which looks at it before the fetch's outcome and so names the local
      // write error as the cause.
      writing_ = incoming_->status();
      return false;
    }
    return true;
  };
}

PullReport pullNote(RemoteStore& store, const std::string& noteName, SyncRecord& record) {
  Download download(noteName);
  FetchResult fetched = store.fetch(noteName, download.sink());
  bool storeUnconfirmed = false;
  if (fetched.outcome && fetched.notFound) {
    // A 404 moves the local copy into the trash only when the store itself answered it.
    std::optional<std::string> local;
    // Asks early what pullAbsent will ask again, so that the store has to confirm itself only when
    // a local file would go. An unreadable local file skips this, and finishPull reports it.
    if (localContent(download.localPath_, local) &&
        decideAbsent(local, baseId(record.base(noteName))) == AbsentAction::MoveToTrash) {
      // A failed confirmation replaces the fetch's outcome, so finishPull returns before it
      // touches the local file or the record.
      fetched.outcome = store.confirmExists();
      storeUnconfirmed = !fetched.outcome;
    }
  }
  PullReport report = finishPull(noteName, download, fetched, record);
  report.storeUnconfirmed = storeUnconfirmed;
  return report;
}

PullReport finishPull(const std::string& noteName, Download& download, const FetchResult& fetched,
                      SyncRecord& record, const PullOptions& options) {
  const std::string& localPath = download.localPath_;
  std::unique_ptr<ReplacementFile>& incoming = download.incoming_;
  if (!download.writing_) {
    return failed(
        Outcome::failure("could not write " + localPath + ": " + download.writing_.reason));
  }
  if (!fetched.outcome) return failed(fetched.outcome);

  std::optional<std::string> local;
  // Hashed only now that the fetch has ended, so an edit saved during the download still counts as
  // a local change.
  if (Outcome read = localContent(localPath, local); !read) return failed(read);
  if (fetched.notFound) return pullAbsent(noteName, local, record);

  if (!incoming) incoming = std::make_unique<ReplacementFile>(localPath, newFileMode());
  if (!incoming->status()) {
    return failed(
        Outcome::failure("could not write " + localPath + ": " + incoming->status().reason));
  }
  PullReport report;
  report.remote.etag = fetched.etag;
  report.remote.storedId = fetched.storedId;
  if (Outcome read = blobIdOfFile(incoming->temporaryPath(), report.remote.blobId); !read) {
    return failed(Outcome::failure("could not read the download: " + read.reason));
  }
  const std::optional<NoteBase> base = record.base(noteName);
  // Only a name unknown here, with neither file nor base, can be the new name of another note. If
  // old.md holds content X and new.md arrives with X, renamedFrom(X) may answer old.md: that file
  // moves, its entry gives way to one for new.md, and the download is not committed.
  if (!local && !base && options.renamedFrom) {
    if (std::string from = options.renamedFrom(report.remote.blobId); !from.empty()) {
      // The very content of a note renamed elsewhere: its file moves rather than a copy coming.
      if (Outcome moved = moveLocalNote(from, noteName); !moved) return failed(moved);
      record.drop(from);
      record.set(noteName, report.remote);
      report.result = PullResult::Renamed;
      report.renamedFrom = std::move(from);
      return report;
    }
  }
  const PullAction action =
      decidePull(local, baseId(base), report.remote.blobId, options.removedHere);
  switch (action) {
    case PullAction::KeepDeletion:
      report.result = PullResult::KeptDeletion;
      break;
    case PullAction::KeepLocal:
      report.result = PullResult::AlreadyEqual;
      break;
    case PullAction::KeepLocalChange:
      report.result = PullResult::KeptLocalChange;
      break;
    case PullAction::TakeRemote:
    case PullAction::Conflict:
      if (action == PullAction::Conflict) {
        // The local version is kept in the trash before the remote one takes its place.
        if (Outcome moved = moveToTrash(noteName, /*keepLinks=*/true, report.trashedTo); !moved) {
          return failed(moved);
        }
      }
      if (Outcome committed = incoming->commit(/*flushToDisk=*/false); !committed) {
        return failed(Outcome::failure("could not write " + localPath + ": " + committed.reason));
      }
      report.result =
          action == PullAction::Conflict ? PullResult::Conflict : PullResult::TookRemote;
      break;
  }
  // Reached by kept local files and kept deletions too: the base becomes the version just fetched,
  // with its current ETag, and a later change is made conditional on it. Failures return earlier
  // and leave the old base.
  record.set(noteName, report.remote);
  return report;
}

Outcome moveLocalNote(const std::string& oldName, const std::string& newName) {
  const std::string from = localPathOf(oldName);
  const std::string to = localPathOf(newName);
  struct stat info {};
  // lstat does not follow links, so a symbolic link whose target is gone also counts as taken;
  // rename would replace it without a word.
  if (lstat(to.c_str(), &info) == 0) return Outcome::failure(to + " exists already");
  if (Outcome made = makeDirectories(parentOf(to), 0700); !made) return made;
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return Outcome::failure("could not move " + from + " to " + to + ": " + errorText(errno));
  }
  return Outcome::success();
}

// The freshest knowledge wins. With base A and a pull that brought B, the store is expected to
// hold B; without that pull, A; with neither, the local content if its id is given, else nothing.
Expectation expectationFor(const std::optional<NoteBase>& base, const PullReport* pulled,
                           const std::string& localId) {
  if (pulled != nullptr && pulled->result != PullResult::Failed) {
    // The empty id is tested rather than NotInStore, because pullAbsent also reports
    // KeptLocalChange for a note the store lacks.
    if (pulled->remote.blobId.empty()) {
      // The store was seen holding no such note: one there now came meanwhile.
      Expectation none = Expectation::absent();
      none.seen = true;
      return none;
    }
    return Expectation::version(pulled->remote.blobId, pulled->remote.etag,
                                pulled->remote.storedId);
  }
  if (base) return Expectation::version(base->blobId, base->etag, base->storedId);
  if (!localId.empty()) return Expectation::localContent(localId);
  return Expectation::absent();
}

bool remoteVersionKnown(const std::optional<NoteBase>& base, const PullReport& pulled) {
  return base.has_value() || pulled.result != PullResult::Failed;
}

void recordUpload(const std::string& noteName, const std::string& content,
                  const ChangeResult& uploaded, SyncRecord& record) {
  if (!uploaded.outcome) return;
  NoteBase base;
  // Without an id for the new content the old base would describe a version the store no longer
  // holds, so the entry goes: no base is better than a wrong one.
  if (blobId(content, base.blobId)) {
    base.etag = uploaded.etag;
    base.storedId = uploaded.storedId;
    record.set(noteName, base);
  } else {
    record.drop(noteName);
  }
}

ChangeResult pushNote(RemoteStore& store, const std::string& noteName, const std::string& content,
                      const Expectation& expected, SyncRecord& record) {
  ChangeResult result = store.upload(noteName, content, expected);
  recordUpload(noteName, content, result, record);
  return result;
}

}  // namespace vesk
