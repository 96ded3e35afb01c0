#include <cstdio>
#include <optional>
#include <set>
#include <vector>

#include "commands/commands.h"
#include "commands/messages.h"
#include "commands/note_transfer.h"
#include "commands/progress_line.h"
#include "commands/removal_guard.h"
#include "commands/run_store.h"
#include "common/digest.h"
#include "common/files.h"
#include "common/interrupt.h"
#include "common/report.h"
#include "notes/local_notes.h"
#include "notes/note_names.h"
#include "notes/sync_plan.h"
#include "notes/sync_record.h"
#include "settings/app_state.h"

namespace vesk {
namespace {

// One local note on its way: what is known of it before any request, then what its upload did.
struct PushEntry {
  std::string name;
  std::optional<std::string> problem;  // why it cannot go up, said as is
  bool inStep = false;                 // the store has it as far as the record knows
  std::string content;
  std::optional<ChangeResult> uploaded;
};

// What is known of a local note without asking the store. No local file is ever written by a
// push: only the record, and the store's notes that this machine changed or removed.
PushEntry examine(const NotePlan& note, const LocalFiles& files, const SyncRecord& record,
                  std::optional<Expectation>& expected) {
  const std::string& noteName = note.name;
  PushEntry entry;
  entry.name = noteName;
  if (const std::optional<std::string> problem = storeNameProblem(noteName)) {
    entry.problem = *problem;
    return entry;
  }
  const std::string localPath = localPathOf(noteName);
  if (!files.at(noteName)) {
    Outcome readable = checkReadable(localPath);
    entry.problem = "cannot read the local file: " +
                    (readable ? std::string("it changed while it was read") : readable.reason);
    return entry;
  }
  entry.inStep = note.action != NoteAction::KeepLocalChange && note.action != NoteAction::NewHere;
  if (entry.inStep) return entry;
  const std::optional<NoteBase> base = record.base(noteName);
  if (Outcome read = readWholeFile(localPath, entry.content); !read) {
    entry.problem = "cannot read the local file: " + read.reason;
    return entry;
  }
  expected = expectationFor(base);
  return entry;
}

// Says how a note's push ended; false when it failed.
bool report(const PushEntry& entry) {
  const std::string failed = "could not upload " + shown(entry.name) + ": ";
  if (entry.problem) {
    reportError(failed + *entry.problem);
    return false;
  }
  if (entry.inStep || entry.uploaded->outcome) return true;
  if (entry.uploaded->refusal == Refusal::MovedOn ||
      entry.uploaded->refusal == Refusal::OtherVersion) {
    // A sync settles it: the pull keeps both versions (the local one in the trash).
    reportError(failed + entry.uploaded->outcome.reason + "; vesk -s keeps both versions");
  } else {
    reportError(failed + entry.uploaded->outcome.reason + "; the change stays in " +
                shown(localPathOf(entry.name)));
  }
  return false;
}

// Deletes in the store the notes deleted here, each only as this machine last saw it: a version
// changed elsewhere stays, and the next sync brings it back. False when one failed.
bool deleteRemovedHere(RemoteStore& store, const std::vector<std::string>& names,
                       std::size_t knownNotes, SyncRecord& record) {
  if (names.empty()) return true;
  const std::string count = std::to_string(names.size());
  const RemovalGuard guard{"Delete " + count + " notes in the remote store that were deleted here?",
                           count + " notes deleted here were not deleted in the remote store",
                           "-p"};
  if (!removalsConfirmed(names, knownNotes, guard)) return true;
  bool allDeleted = true;
  ProgressLine progress("Deleting");
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    progress.show(i + 1, names.size(), shown(name));
    const ChangeResult deleted = store.remove(name, expectationFor(record.base(name)));
    if (deleted.outcome) {
      record.drop(name);
      progress.erase();
      std::printf("Deleted %s in the remote store\n", shown(name).c_str());
      continue;
    }
    allDeleted = false;
    if (deleted.refusal == Refusal::MovedOn || deleted.refusal == Refusal::OtherVersion) {
      reportError("could not delete " + shown(name) + ": " + deleted.outcome.reason +
                  "; it stays there, and vesk -s brings it back");
    } else {
      reportError("could not delete " + shown(name) + ": " + deleted.outcome.reason);
    }
  }
  progress.erase();
  return allDeleted;
}

}  // namespace

bool pushAll() {
  std::printf("Pushing notes... [%s]\n", app().engine.c_str());
  flushOutput();
  interruptNotice("Stopped: vesk -p again goes on where this one stopped.");
  SyncRecord record = SyncRecord::load();
  RemoteStore& store = runStore(record);
  const LocalNotes local = findLocalNotes(app().dataDir);
  bool allPushed = true;
  for (const auto& [path, why] : local.unreadable) {
    reportError("could not read " + shown(path) + ": " + why.reason);
    allPushed = false;
  }

  const LocalFiles files = localFilesOf(app().dataDir, local, record.bases());
  const SyncPlan plan = planNotes(record.bases(), files, {}, local.unreadable.empty());
  const std::size_t knownNotes = record.bases().size();
  std::vector<std::string> removedHere;
  for (const NotePlan& note : plan.notes) {
    if (note.action == NoteAction::DeletedHere) removedHere.push_back(note.name);
  }
  if (plan.localEmptied) {
    reportWarning("the data directory " + shown(app().dataDir) +
                  " holds no notes while the sync "
                  "record knows " +
                  std::to_string(knownNotes) + "; nothing is deleted in the remote store");
  }

  std::vector<PushEntry> entries;
  std::vector<UploadItem> uploads;
  std::vector<std::size_t> uploadedEntry;  // the entry of each upload
  entries.reserve(local.names.size());     // the uploads point at the entries' contents
  // Notes the search does not find (in hidden folders) are not pushed, though they are there.
  const std::set<std::string> found(local.names.begin(), local.names.end());
  for (const NotePlan& note : plan.notes) {
    if (note.local == LocalSide::Absent || found.count(note.name) == 0) continue;
    std::optional<Expectation> expected;
    entries.push_back(examine(note, files, record, expected));
    if (expected) {
      uploads.push_back(UploadItem{note.name, &entries.back().content, *expected});
      uploadedEntry.push_back(entries.size() - 1);
    }
  }

  // Uploads may end in any order; each note is said and recorded in the order of the names.
  std::size_t next = 0;
  ProgressLine progress("Pushing");
  auto settleReady = [&] {
    for (; next < entries.size(); ++next) {
      PushEntry& entry = entries[next];
      if (!entry.problem && !entry.inStep && !entry.uploaded) return;  // still on its way
      progress.show(next + 1, entries.size(), shown(entry.name));
      if (entry.uploaded) recordUpload(entry.name, entry.content, *entry.uploaded, record);
      if (!report(entry)) allPushed = false;
      std::string().swap(entry.content);
    }
  };
  settleReady();
  store.uploadMany(uploads, [&](std::size_t k, ChangeResult uploaded) {
    entries[uploadedEntry[k]].uploaded = std::move(uploaded);
    settleReady();
  });
  settleReady();
  progress.erase();
  // Deletions go after the uploads: a note renamed here is in the store under its new name
  // before its old name goes.
  saveRecord(record);
  if (!deleteRemovedHere(store, removedHere, knownNotes, record)) allPushed = false;

  saveRecord(record);
  if (!allPushed) return false;
  std::puts("Push complete.");
  return true;
}

}  // namespace vesk
