#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "notes/sync_record.h"

namespace vesk {

// What sync, push and the status all decide from: the record, the local files and, for sync, the
// store's listing. One plan for all three, so that what the status says is what the next push
// sends and what the next sync takes.

// The local side of a note, told against its base.
enum class LocalSide {
  Absent,     // no local file
  Unchanged,  // the file holds the base
  Changed,    // the file differs from the base (or there is no base)
};

// The remote side of a note, as far as a listing tells it.
enum class RemoteSide {
  NotListed,    // no listing to tell (push, status), or one that may leave notes out
  Absent,       // a complete listing does not name it
  Unchanged,    // listed, and shown to hold the base
  SameAsLocal,  // listed, and shown to hold what the local file holds
  Changed,      // listed, and shown to hold something else than the base
  Unproven,     // listed, but only its content tells which version it is
};

// What a note needs.
enum class NoteAction {
  InStep,            // nothing to take or to send
  Take,              // sync brings the remote copy down and decides by its content
  KeepLocalChange,   // changed here only: push uploads it, sync leaves it
  NewHere,           // a file the store never had from here: push uploads it, sync leaves it
  DeletedHere,       // removed here, unchanged there: push deletes it there, sync leaves it
  RemovedThere,      // removed there, unchanged here: sync moves the file into the trash
  RenamedThere,      // removed there, its content listed under a new name: sync moves the file
  KeptDeletedThere,  // removed there while it changed here: the file stays, push uploads it
  KeptNotInStore,    // an entry of an older record, not in the store: the file stays, as new
  Forget,            // on neither side any more: the entry goes
};

// The three-way table: what a note needs, given whether the record knows it (and tracks it: see
// NoteBase::tracked), its local side and its remote side.
NoteAction decideNote(bool hasBase, bool tracked, LocalSide local, RemoteSide remote);

// A note's local file: the content id, or nothing when the file exists but cannot be read.
using LocalFiles = std::map<std::string, std::optional<std::string>>;

struct NotePlan {
  std::string name;
  NoteAction action = NoteAction::InStep;
  LocalSide local = LocalSide::Absent;
  RemoteSide remote = RemoteSide::NotListed;
  std::optional<std::size_t> listed;  // the note's place in the listing
  std::string renamedTo;              // RenamedThere: the new name
  // Take: the note is the new name of this RenamedThere note, whose local file becomes it.
  std::string renamedFrom;
  // SameAsLocal: what the store holds, to be recorded as the base.
  NoteBase remoteBase;
};

// A note as the store's listing names it: the content id where the listing gives one (GitHub's
// blob id; an encrypted store's stored-file id), else its version tag (WebDAV ETag).
struct RemoteNote {
  std::string name;
  std::string sha;
  std::string etag;
};

// What is known of the store for a sync; nothing for push and the status.
struct ListingFacts {
  const std::vector<RemoteNote>* notes = nullptr;
  bool complete = false;  // names every note of the store: only then is a missing note gone
};

struct SyncPlan {
  // The listed notes in listing order, then the others by name.
  std::vector<NotePlan> notes;
  // A data directory without any note while the record knows some is taken for one that is not
  // there (an unmounted disk, a wrong HOME): nothing is counted as removed here.
  bool localEmptied = false;
};

// The plan for every note of the record, the local files and the listing (pure). A note that a
// listing names twice counts once, at its first place. `localComplete` is false when some folder
// of the data directory could not be read: a file missing there is then not taken as removed.
SyncPlan planNotes(const NoteBases& bases, const LocalFiles& local, const ListingFacts& listing,
                   bool localComplete = true);

// Whether removing `removals` of the `known` notes of the record needs the user's word first: more
// than 20, or more than half of them when the record knows more than 2 (pure).
bool removalNeedsConfirmation(std::size_t removals, std::size_t known);

}  // namespace vesk
