#include "notes/sync_plan.h"

#include <set>
#include <string_view>

namespace vesk {

NoteAction decideNote(bool hasBase, bool tracked, LocalSide local, RemoteSide remote) {
  const bool listed = remote != RemoteSide::NotListed && remote != RemoteSide::Absent;
  if (remote == RemoteSide::SameAsLocal && local != LocalSide::Absent) return NoteAction::InStep;
  if (!hasBase) {
    if (listed) return NoteAction::Take;
    return local == LocalSide::Absent ? NoteAction::Forget : NoteAction::NewHere;
  }
  switch (local) {
    case LocalSide::Unchanged:
      switch (remote) {
        case RemoteSide::Absent:
          // Unchanged here and gone there: removed there. An older record's entry says only
          // that the note was seen, perhaps never listed: the file stays, as a new one.
          return tracked ? NoteAction::RemovedThere : NoteAction::KeptNotInStore;
        case RemoteSide::Changed:
        case RemoteSide::Unproven:
          return NoteAction::Take;
        default:
          return NoteAction::InStep;
      }
    case LocalSide::Changed:
      switch (remote) {
        case RemoteSide::Absent:
          return tracked ? NoteAction::KeptDeletedThere : NoteAction::KeptNotInStore;
        case RemoteSide::Changed:
        case RemoteSide::Unproven:
          return NoteAction::Take;  // its content decides: in step, or a conflict
        default:
          return NoteAction::KeepLocalChange;
      }
    case LocalSide::Absent:
      switch (remote) {
        case RemoteSide::Absent:
          return NoteAction::Forget;
        case RemoteSide::Changed:
          return NoteAction::Take;  // changed there since: that change wins over the removal
        case RemoteSide::Unproven:
          // Its content tells: the base is the removed version, anything else comes back.
          return NoteAction::Take;
        default:
          // An older record's entry, or an emptied data directory, removes nothing: the note
          // comes back as that vesk brought it back.
          if (tracked) return NoteAction::DeletedHere;
          return remote == RemoteSide::NotListed ? NoteAction::InStep : NoteAction::Take;
      }
  }
  return NoteAction::InStep;
}

namespace {

// A tag without its weak marker: a server that calls a tag weak for a second after a change
// (Apache) gives the same version the same tag strong afterwards.
std::string_view opaqueTag(std::string_view tag) {
  if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);
  return tag;
}

// What a listing entry shows of a note's remote side, and the base to record when it matches the
// local file.
RemoteSide remoteSideOf(const RemoteNote& note, const std::optional<NoteBase>& base,
                        LocalSide local, const std::optional<std::string>& localId,
                        NoteBase& remoteBase) {
  if (!note.sha.empty()) {
    // An encrypted store lists the stored file's id: the base knows whose content that is.
    const bool storedVersion = base && !base->storedId.empty() && base->storedId == note.sha;
    const std::string remoteId = storedVersion ? base->blobId : note.sha;
    remoteBase = NoteBase{remoteId, "", storedVersion ? note.sha : ""};
    if (localId && remoteId == *localId) return RemoteSide::SameAsLocal;
    if (base && remoteId == base->blobId) return RemoteSide::Unchanged;
    return RemoteSide::Changed;
  }
  // A tag equal to the recorded one is taken to mean the base where no local change hangs on
  // it; a local change is compared with the content itself.
  if (base && !base->etag.empty() && opaqueTag(note.etag) == opaqueTag(base->etag) &&
      local != LocalSide::Changed) {
    remoteBase = *base;
    return local == LocalSide::Unchanged ? RemoteSide::SameAsLocal : RemoteSide::Unchanged;
  }
  return RemoteSide::Unproven;
}

}  // namespace

SyncPlan planNotes(const NoteBases& bases, const LocalFiles& local, const ListingFacts& listing,
                   bool localComplete) {
  SyncPlan plan;
  plan.localEmptied = local.empty() && !bases.empty();
  const bool removalsHereCount = localComplete && !plan.localEmptied;
  std::set<std::string> planned;

  auto localSideOf = [&](const std::string& name, const std::optional<NoteBase>& base,
                         std::optional<std::string>& localId) {
    const auto file = local.find(name);
    if (file == local.end()) return LocalSide::Absent;
    localId = file->second;
    // A file that cannot be read is a change: nothing may replace what cannot be compared.
    if (base && file->second && *file->second == base->blobId) return LocalSide::Unchanged;
    return LocalSide::Changed;
  };
  auto baseOf = [&](const std::string& name) -> std::optional<NoteBase> {
    const auto found = bases.find(name);
    if (found == bases.end()) return std::nullopt;
    return found->second;
  };
  auto add = [&](NotePlan note, const std::optional<NoteBase>& base) {
    const bool tracked =
        base && base->tracked && (removalsHereCount || note.local != LocalSide::Absent);
    note.action = decideNote(base.has_value(), tracked, note.local, note.remote);
    plan.notes.push_back(std::move(note));
  };

  if (listing.notes != nullptr) {
    for (std::size_t i = 0; i < listing.notes->size(); ++i) {
      const RemoteNote& listed = (*listing.notes)[i];
      if (!planned.insert(listed.name).second) continue;
      NotePlan note;
      note.name = listed.name;
      note.listed = i;
      const std::optional<NoteBase> base = baseOf(listed.name);
      std::optional<std::string> localId;
      note.local = localSideOf(listed.name, base, localId);
      note.remote = remoteSideOf(listed, base, note.local, localId, note.remoteBase);
      add(std::move(note), base);
    }
  }
  const RemoteSide unlisted =
      listing.notes != nullptr && listing.complete ? RemoteSide::Absent : RemoteSide::NotListed;
  std::set<std::string> others;
  for (const auto& [name, base] : bases) {
    if (planned.count(name) == 0) others.insert(name);
  }
  for (const auto& [name, id] : local) {
    if (planned.count(name) == 0) others.insert(name);
  }
  for (const std::string& name : others) {
    NotePlan note;
    note.name = name;
    const std::optional<NoteBase> base = baseOf(name);
    std::optional<std::string> localId;
    note.local = localSideOf(name, base, localId);
    note.remote = unlisted;
    add(std::move(note), base);
  }

  // A note removed there whose very content the listing names under a new name, on no side
  // known yet, was renamed there: its file moves to the new name rather than into the trash.
  std::multimap<std::string, std::size_t> arrivals;  // listed content id -> plan of a new note
  for (std::size_t i = 0; i < plan.notes.size(); ++i) {
    const NotePlan& note = plan.notes[i];
    if (!note.listed || note.action != NoteAction::Take || note.local != LocalSide::Absent ||
        bases.count(note.name) != 0) {
      continue;
    }
    const std::string& sha = (*listing.notes)[*note.listed].sha;
    if (!sha.empty()) arrivals.emplace(sha, i);
  }
  for (NotePlan& note : plan.notes) {
    if (note.action != NoteAction::RemovedThere) continue;
    const NoteBase& base = bases.at(note.name);
    auto arrival = arrivals.find(base.storedId.empty() ? base.blobId : base.storedId);
    if (arrival == arrivals.end()) continue;
    NotePlan& target = plan.notes[arrival->second];
    note.action = NoteAction::RenamedThere;
    note.renamedTo = target.name;
    target.renamedFrom = note.name;
    arrivals.erase(arrival);
  }
  return plan;
}

bool removalNeedsConfirmation(std::size_t removals, std::size_t known) {
  constexpr std::size_t kManyRemovals = 20;
  if (removals > kManyRemovals) return true;
  return known > 2 && removals * 2 > known;
}

}  // namespace vesk
