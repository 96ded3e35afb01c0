#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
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
#include "notes/trash.h"
#include "settings/app_state.h"

namespace vesk {
namespace {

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

std::vector<RemoteNote> remoteNotesOf(const std::vector<ListedNote>& listed) {
  std::vector<RemoteNote> notes;
  notes.reserve(listed.size());
  for (const ListedNote& note : listed) notes.push_back(RemoteNote{note.name, note.sha, note.etag});
  return notes;
}

// Says and records what a note whose listing entry told enough needs, without a transfer; false
// when a step failed.
std::optional<PullReport> settledByPlan(const NotePlan& note, SyncRecord& record) {
  const std::optional<NoteBase> base = record.base(note.name);
  PullReport report;
  switch (note.action) {
    case NoteAction::InStep: {
      report.result = PullResult::AlreadyEqual;
      report.remote = note.remote == RemoteSide::SameAsLocal ? note.remoteBase : *base;
      report.remote.tracked = true;
      record.set(note.name, report.remote);
      return report;
    }
    case NoteAction::KeepLocalChange:
    case NoteAction::DeletedHere:
      report.result = note.action == NoteAction::DeletedHere ? PullResult::KeptDeletion
                                                             : PullResult::KeptLocalChange;
      report.remote = *base;
      report.remote.tracked = true;
      record.set(note.name, report.remote);
      return report;
    case NoteAction::Take:
      if (note.renamedFrom.empty()) return std::nullopt;  // its content decides
      if (Outcome moved = moveLocalNote(note.renamedFrom, note.name); !moved) {
        report.outcome = moved;
        return report;
      }
      record.move(note.renamedFrom, note.name);
      report.result = PullResult::Renamed;
      report.renamedFrom = note.renamedFrom;
      return report;
    default:
      return std::nullopt;
  }
}

// Says what a sync did with a listed note, beyond the pull's own warnings, and keeps a conflict
// copy's place for the status.
void reportSyncedNote(const std::string& noteName, const PullReport& report, SyncRecord& record) {
  switch (report.result) {
    case PullResult::Renamed:
      std::printf("Renamed %s to %s in the remote store\n", shown(report.renamedFrom).c_str(),
                  shown(noteName).c_str());
      break;
    case PullResult::KeptDeletion:
      std::printf("%s was deleted here; vesk -p deletes it in the remote store\n",
                  shown(noteName).c_str());
      break;
    case PullResult::Conflict:
      if (std::string kept = belowDataDir(report.trashedTo); !kept.empty()) {
        record.addKeptCopy(KeptCopy{noteName, std::move(kept)});
      }
      reportPullWarnings(noteName, report, /*inSync=*/true);
      break;
    default:
      reportPullWarnings(noteName, report, /*inSync=*/true);
      break;
  }
}

// The GitHub repository of the settings, as messages name it: OWNER/REPO.
std::string repositoryShown() {
  return shown(app().settings.GIT_OWNER) + "/" + shown(app().settings.GIT_REPO);
}

// Settles the notes of the record and of the data directory that the listing does not name:
// removed there, or only here. False when a step failed.
bool settleUnlisted(const std::vector<const NotePlan*>& unlisted,
                    const std::set<std::string>& renamedAway, std::size_t knownNotes,
                    const Listing& listing, SyncRecord& record) {
  bool allSettled = true;
  std::vector<std::string> removals;
  std::size_t unconfirmed = 0;  // known notes that an incomplete listing leaves out
  for (const NotePlan* note : unlisted) {
    const std::string& name = note->name;
    const std::string localPath = localPathOf(name);
    switch (note->action) {
      case NoteAction::RemovedThere:
        if (renamedAway.count(name) == 0) removals.push_back(name);
        break;
      case NoteAction::KeptDeletedThere:
        reportWarning(shown(name) + " was deleted in the remote store but changed here; kept " +
                      shown(localPath) + "; vesk -p uploads it again");
        record.drop(name);
        break;
      case NoteAction::KeptNotInStore:
        reportWarning(shown(name) + " is not in the remote store; kept " + shown(localPath) +
                      "; vesk -p uploads it");
        record.drop(name);
        break;
      case NoteAction::Forget:
        record.drop(name);
        break;
      case NoteAction::DeletedHere:
        std::printf("%s was deleted here; vesk -p deletes it in the remote store\n",
                    shown(name).c_str());
        ++unconfirmed;
        break;
      default:
        if (record.base(name)) ++unconfirmed;
        break;
    }
  }
  if (unconfirmed > 0 && (!listing.complete || listing.folderMissing)) {
    std::string why = "the remote store's listing may leave notes out";
    if (listing.folderMissing && app().engine == kEngineGitHub) {
      why = "the repository " + repositoryShown() + " is empty";
    } else if (listing.folderMissing) {
      why = "the remote folder " + shown(app().settings.vesk_PATH) + " does not exist";
    }
    reportWarning(
        std::to_string(unconfirmed) +
        (unconfirmed == 1 ? " note of the sync record is" : " notes of the sync record are") +
        " not in the listing, but " + why + "; nothing was removed here");
  }
  if (removals.empty()) return allSettled;
  const std::string count = std::to_string(removals.size());
  const RemovalGuard guard{"Remove " + count + " notes here that were deleted in the remote store?",
                           count + " notes deleted in the remote store were not removed here",
                           "-s"};
  if (!removalsConfirmed(removals, knownNotes, guard)) return allSettled;
  for (const std::string& name : removals) {
    std::string trashedTo;
    if (Outcome moved = moveToTrash(name, /*keepLinks=*/false, trashedTo); !moved) {
      reportError("could not remove " + shown(name) + ": " + moved.reason);
      allSettled = false;
      continue;
    }
    std::printf("Removed %s: deleted in the remote store; kept in %s\n", shown(name).c_str(),
                shown(trashedTo).c_str());
    record.drop(name);
  }
  return allSettled;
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
  if (listing.folderMissing && app().engine == kEngineGitHub) {
    reportNotice("Note: the repository " + repositoryShown() +
                 " is empty; the first upload creates its first note");
  } else if (listing.folderMissing) {
    reportNotice("Note: the remote folder " + shown(app().settings.vesk_PATH) +
                 " does not exist yet; the first upload creates it");
  }
  const std::vector<ListedNote>& notes = listing.notes;
  record.clearKeptCopies();

  // Only a listing that names every note of the store tells that a note is gone from it. A
  // store that has no notes folder at all, while the record knows notes, is more likely a
  // wrong setting than an emptied store.
  const bool listingComplete = listing.outcome && listing.complete && !listing.folderMissing;
  const LocalNotes local = findLocalNotes(app().dataDir);
  bool allPulled = true;
  for (const auto& [path, why] : local.unreadable) {
    reportError("could not read " + shown(path) + ": " + why.reason);
    allPulled = false;
  }
  const std::vector<RemoteNote> remoteNotes = remoteNotesOf(notes);
  const SyncPlan plan =
      planNotes(record.bases(), localFilesOf(app().dataDir, local, record.bases()),
                ListingFacts{&remoteNotes, listingComplete}, local.unreadable.empty());

  // What becomes of each listed note is decided, said and recorded in listing order, as if the
  // notes came one at a time; only their transfers overlap.
  struct Entry {
    std::optional<std::string> problem;  // a name that must not become a local file
    const NotePlan* plan = nullptr;
    std::optional<PullReport> report;  // known without fetching, or decided
    std::unique_ptr<Download> download;
    std::optional<FetchResult> fetched;
  };
  std::vector<Entry> entries(notes.size());
  std::vector<const NotePlan*> unlisted;  // the notes the listing does not name
  std::map<std::string, const NotePlan*> planOf;
  for (const NotePlan& note : plan.notes) {
    if (note.listed) {
      planOf.emplace(note.name, &note);
    } else {
      unlisted.push_back(&note);
    }
  }
  // A name listed twice is settled twice, by its one plan; a local file moves only once.
  std::set<std::string> seen;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const auto found = planOf.find(notes[i].name);
    if (found == planOf.end()) continue;
    entries[i].plan = found->second;
    if (!seen.insert(notes[i].name).second && !found->second->renamedFrom.empty()) {
      entries[i].report = PullReport{PullResult::AlreadyEqual, Outcome::success(), "", {}, ""};
    }
  }
  // The notes removed there that a new note's content may show to be renamed there instead.
  const std::size_t knownNotes = record.bases().size();
  std::multimap<std::string, std::string> removedThere;  // base blob id -> note name
  for (const NotePlan* note : unlisted) {
    if (note->action == NoteAction::RemovedThere) {
      removedThere.emplace(record.base(note->name)->blobId, note->name);
    }
  }
  std::set<std::string> renamedAway;
  PullOptions options;
  options.renamedFrom = [&](const std::string& blobId) {
    const auto [first, last] = removedThere.equal_range(blobId);
    for (auto found = first; found != last; ++found) {
      if (renamedAway.insert(found->second).second) return found->second;
    }
    return std::string();
  };

  // A missing file is a removal here only where the plan says so; the others come back.
  auto pullOptionsFor = [&](const NotePlan& note) {
    PullOptions forNote = options;
    forNote.removedHere = note.local == LocalSide::Absent && !plan.localEmptied &&
                          local.unreadable.empty() && record.base(note.name) &&
                          record.base(note.name)->tracked;
    return forNote;
  };

  std::vector<ListedNote> toFetch;
  std::vector<std::size_t> fetchedEntry;  // the entry of each note to fetch
  for (std::size_t i = 0; i < notes.size(); ++i) {
    Entry& entry = entries[i];
    entry.problem = storeNameProblem(notes[i].name);
    if (entry.problem || entry.report) continue;
    entry.report = settledByPlan(*entry.plan, record);
    if (!entry.report) {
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
        entry.report =
            finishPull(name, *entry.download, *entry.fetched, record, pullOptionsFor(*entry.plan));
        entry.download.reset();
      }
      reportSyncedNote(name, *entry.report, record);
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
      entry.report = finishPull(notes[i].name, *entry.download, *entry.fetched, record,
                                pullOptionsFor(*entry.plan));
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
  if (listing.outcome && !settleUnlisted(unlisted, renamedAway, knownNotes, listing, record)) {
    allPulled = false;
  }

  // The listing stands for the store on the next sync only when every note it listed is in step
  // here (or kept a local change): its notes are then all the next sync needs to look at while
  // the store answers that the listing did not change.
  const bool everyNoteInStep = listingComplete && allPulled;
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
