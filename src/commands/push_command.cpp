#include <cstdio>
#include <optional>
#include <vector>

#include "commands/commands.h"
#include "commands/messages.h"
#include "commands/note_transfer.h"
#include "commands/progress_line.h"
#include "commands/run_store.h"
#include "common/digest.h"
#include "common/files.h"
#include "common/interrupt.h"
#include "common/report.h"
#include "notes/local_notes.h"
#include "notes/note_names.h"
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

// What is known of a note without asking the store. Only the record is ever written by a push:
// never a note, here or there, but the one uploaded.
PushEntry examine(const std::string& noteName, const SyncRecord& record,
                  std::optional<Expectation>& expected) {
  PushEntry entry;
  entry.name = noteName;
  if (const std::optional<std::string> problem = storeNameProblem(noteName)) {
    entry.problem = *problem;
    return entry;
  }
  // Only a note to upload is read whole; the others are hashed as they stream.
  const std::string localPath = localPathOf(noteName);
  std::string localId;
  if (Outcome hashed = blobIdOfFile(localPath, localId); !hashed) {
    entry.problem = "cannot read the local file: " + hashed.reason;
    return entry;
  }
  const std::optional<NoteBase> base = record.base(noteName);
  entry.inStep = base && base->blobId == localId;
  if (entry.inStep) return entry;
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

  std::vector<PushEntry> entries;
  std::vector<UploadItem> uploads;
  std::vector<std::size_t> uploadedEntry;  // the entry of each upload
  entries.reserve(local.names.size());     // the uploads point at the entries' contents
  for (const std::string& name : local.names) {
    std::optional<Expectation> expected;
    entries.push_back(examine(name, record, expected));
    if (expected) {
      uploads.push_back(UploadItem{name, &entries.back().content, *expected});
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

  saveRecord(record);
  if (!allPushed) return false;
  std::puts("Push complete.");
  return true;
}

}  // namespace vesk
