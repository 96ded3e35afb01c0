#include <cstdio>

#include "commands/commands.h"
#include "commands/messages.h"
#include "commands/note_transfer.h"
#include "commands/progress_line.h"
#include "common/digest.h"
#include "common/files.h"
#include "common/report.h"
#include "notes/note_names.h"
#include "notes/sync_record.h"
#include "commands/run_store.h"
#include "settings/app_state.h"

namespace vesk {
namespace {

// Whether a listed note is known to be in step without fetching it. GitHub's listing gives each
// note's blob id: equal to the local file's, there is nothing to fetch; equal to the base while
// the local file differs, the local change stays. A WebDAV ETag equal to the recorded one while
// the local file is the base means the same.
std::optional<PullReport> knownWithoutFetching(const ListedNote& note, SyncRecord& record) {
  std::string local;
  if (!blobIdOfFile(localPathOf(note.name), local)) return std::nullopt;
  const std::optional<NoteBase> base = record.base(note.name);
  PullReport report;
  if (!note.sha.empty()) {
    report.remote = NoteBase{note.sha, ""};
    if (note.sha == local) {
      report.result = PullResult::AlreadyEqual;
    } else if (base && base->blobId == note.sha) {
      report.result = PullResult::KeptLocalChange;
    } else {
      return std::nullopt;
    }
    record.set(note.name, report.remote);
    return report;
  }
  if (!note.etag.empty() && base && base->etag == note.etag && base->blobId == local) {
    report.result = PullResult::AlreadyEqual;
    report.remote = *base;
    return report;
  }
  return std::nullopt;
}

}  // namespace

bool syncAll() {
  std::printf("Syncing paths... [%s]\n", app().engine.c_str());
  flushOutput();
  SyncRecord record = SyncRecord::load();
  RemoteStore& store = runStore();
  const Listing listing = store.list();
  bool allPulled = true;
  {
    ProgressLine progress("Pulling");
    for (std::size_t i = 0; i < listing.notes.size(); ++i) {
      const ListedNote& note = listing.notes[i];
      progress.show(i + 1, listing.notes.size(), shown(note.name));
      if (std::optional<std::string> problem = storeNameProblem(note.name)) {
        reportError("could not download " + shown(note.name) + ": " + *problem);
        allPulled = false;
        continue;
      }
      std::optional<PullReport> pulled = knownWithoutFetching(note, record);
      if (!pulled) pulled = pullNote(store, note.name, record);
      reportPullWarnings(note.name, *pulled, /*inSync=*/true);
      if (pulled->result == PullResult::Failed) {
        reportError("could not download " + shown(note.name) + ": " + pulled->outcome.reason);
        allPulled = false;
      }
    }
  }
  // The record is written once the notes are: it may fall behind them, never run ahead.
  saveRecord(record);
  if (!listing.outcome) {
    reportError("could not list the remote notes: " + listing.outcome.reason);
    return false;
  }
  if (!allPulled) return false;
  std::puts("Sync complete.");
  return true;
}

}  // namespace vesk
