#include <chrono>
#include <cstdio>
#include <memory>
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
#include "notes/note_names.h"
#include "notes/sync_record.h"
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
    // An encrypted store lists the stored file's id: the base knows whose content that is.
    const bool storedVersion = base && !base->storedId.empty() && base->storedId == note.sha;
    const std::string remoteId = storedVersion ? base->blobId : note.sha;
    report.remote = NoteBase{remoteId, "", storedVersion ? note.sha : ""};
    if (remoteId == local) {
      report.result = PullResult::AlreadyEqual;
    } else if (base && base->blobId == remoteId) {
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

// The notes of the listing the record knows, as the store listed them.
std::vector<ListedNote> listedNotesOf(const KnownListing& known) {
  std::vector<ListedNote> notes;
  notes.reserve(known.notes.size());
  for (const ListedEntry& note : known.notes) notes.push_back(ListedNote{note.name, note.sha, ""});
  return notes;
}

// The listing to keep with the record; none when the store gives listings no version.
KnownListing knownListingOf(const Listing& listing) {
  KnownListing known;
  if (listing.version.empty()) return known;
  known.version = listing.version;
  known.notes.reserve(listing.notes.size());
  for (const ListedNote& note : listing.notes) {
    known.notes.push_back(ListedEntry{note.name, note.sha});
  }
  return known;
}

// The most downloads that may be under way or wait for their turn at once.
constexpr std::size_t kDownloadsAhead = 8;

// How often the record is saved while notes arrive: a sync that is killed (or loses its
// connection) resumes from here, and fetches again at most what came in this long.
constexpr std::chrono::seconds kRecordSaveInterval{2};

}  // namespace

bool syncAll() {
  std::printf("Syncing paths... [%s]\n", app().engine.c_str());
  flushOutput();
  interruptNotice("Stopped: vesk -s again goes on where this one stopped.");
  // Ctrl-C stops the transfers; the notes already in place are recorded before vesk ends.
  StopOnInterrupt stopOnInterrupt;
  SyncRecord record = SyncRecord::load();
  RemoteStore& store = runStore(record);
  Listing listing = store.listIfChanged(record.listing().version);
  if (listing.unchanged) listing.notes = listedNotesOf(record.listing());
  if (listing.folderMissing) {
    reportNotice("Note: the remote folder " + shown(app().settings.vesk_PATH) +
                 " does not exist yet; the first upload creates it");
  }
  const std::vector<ListedNote>& notes = listing.notes;

  // What becomes of each listed note is decided, said and recorded in listing order, as if the
  // notes came one at a time; only their transfers overlap.
  struct Entry {
    std::optional<std::string> problem;  // a name that must not become a local file
    std::optional<PullReport> report;    // known without fetching, or decided
    std::unique_ptr<Download> download;
    std::optional<FetchResult> fetched;
  };
  std::vector<Entry> entries(notes.size());
  std::vector<ListedNote> toFetch;
  std::vector<std::size_t> fetchedEntry;  // the entry of each note to fetch
  for (std::size_t i = 0; i < notes.size(); ++i) {
    entries[i].problem = storeNameProblem(notes[i].name);
    if (!entries[i].problem) entries[i].report = knownWithoutFetching(notes[i], record);
    if (!entries[i].problem && !entries[i].report) {
      toFetch.push_back(notes[i]);
      fetchedEntry.push_back(i);
    }
  }

  // A full disk ends the sync at its first sign: one error line, no more transfers. Every later
  // note would fail the same way, and fill the screen with it.
  bool diskFull = false;
  auto lastSave = std::chrono::steady_clock::now();
  auto saveNowAndThen = [&] {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastSave < kRecordSaveInterval) return;
    lastSave = now;
    if (const Outcome saved = record.save(); !saved) {
      if (isDiskFull(saved)) {
        reportError("could not save the sync record: " + saved.reason);
        diskFull = true;
      } else {
        reportWarning("could not save the sync record: " + saved.reason);
      }
    }
  };

  bool allPulled = true;
  std::size_t next = 0;  // the first note not yet settled
  ProgressLine progress("Pulling");
  auto settleReady = [&] {
    for (; next < notes.size() && !diskFull; ++next) {
      Entry& entry = entries[next];
      const std::string& name = notes[next].name;
      if (!entry.problem && !entry.report && !entry.fetched) return;  // still on its way
      progress.show(next + 1, notes.size(), shown(name));
      if (entry.problem) {
        reportError("could not download " + shown(name) + ": " + *entry.problem);
        allPulled = false;
        continue;
      }
      if (!entry.report) {
        entry.report = finishPull(name, *entry.download, *entry.fetched, record);
        entry.download.reset();
      }
      reportPullWarnings(name, *entry.report, /*inSync=*/true);
      if (entry.report->result == PullResult::Failed) {
        reportError("could not download " + shown(name) + ": " + entry.report->outcome.reason);
        allPulled = false;
        diskFull = isDiskFull(entry.report->outcome);
      }
    }
  };
  // Stopped by a signal: every note whose download ended goes into place, whatever the ones
  // before it did; what was cut short is dropped, and nothing more is said.
  auto settleFinished = [&] {
    for (std::size_t i = next; i < notes.size(); ++i) {
      Entry& entry = entries[i];
      if (entry.problem || entry.report || !entry.fetched || !entry.fetched->outcome) continue;
      entry.report = finishPull(notes[i].name, *entry.download, *entry.fetched, record);
      entry.download.reset();
    }
  };
  settleReady();
  store.fetchMany(
      toFetch,
      [&](std::size_t k) {
        Entry& entry = entries[fetchedEntry[k]];
        entry.download = std::make_unique<Download>(notes[fetchedEntry[k]].name);
        return entry.download->sink();
      },
      // Downloads run at most this far ahead of the notes settled, so few wait at once.
      [&](std::size_t k) { return !diskFull && fetchedEntry[k] < next + kDownloadsAhead; },
      [&](std::size_t k, FetchResult fetched) {
        entries[fetchedEntry[k]].fetched = std::move(fetched);
        // A transfer cut short is no failure to report; after a full disk, nothing is.
        if (stopRequested() || diskFull) return;
        settleReady();
        saveNowAndThen();
      });
  if (stopRequested()) {
    settleFinished();
    progress.erase();
    saveRecord(record);
    entries.clear();  // removes what came only in part
    endByRequestedSignal();
  }
  if (diskFull) {
    entries.clear();  // the downloads not yet in place give their room back
    progress.erase();
    // The notes in place are recorded if there is room for it now; the error is said already.
    (void)record.save();
    return false;
  }
  settleReady();
  progress.erase();

  // The listing stands for the store on the next sync only when every note it listed is in step
  // here (or kept a local change): its notes are then all the next sync needs to look at while
  // the store answers that the listing did not change.
  const bool everyNoteInStep = listing.outcome && allPulled;
  record.setListing(everyNoteInStep ? knownListingOf(listing) : KnownListing{});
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
