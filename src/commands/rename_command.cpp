#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "commands/commands.h"
#include "commands/messages.h"
#include "commands/note_transfer.h"
#include "commands/run_store.h"
#include "common/digest.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/report.h"
#include "notes/note_names.h"
#include "notes/sync_record.h"

namespace vesk {
namespace {

// The remote copy of a note, for a rename of a note that has no local copy: what this command
// pulled is then the version the rename may move. `absent` tells a store without the note.
Outcome remoteContent(RemoteStore& store, const std::string& noteName, std::string& content,
                      Expectation& expected, bool& absent) {
  content.clear();
  const FetchResult fetched = store.fetch(noteName, [&content](const char* data, std::size_t size) {
    content.append(data, size);
    return true;
  });
  if (!fetched.outcome) return fetched.outcome;
  absent = fetched.notFound;
  if (fetched.notFound) return Outcome::failure("no local copy and not in the remote store");
  std::string id;
  if (Outcome hashed = blobId(content, id); !hashed) return hashed;
  expected = Expectation::version(id, fetched.etag, fetched.storedId);
  return Outcome::success();
}

}  // namespace

bool renameNote(const std::string& typedOldName, const std::string& typedNewName) {
  const std::optional<std::string> oldNamed = noteNameFromCommandLine(typedOldName);
  if (!oldNamed) return false;
  const std::optional<std::string> newNamed = noteNameFromCommandLine(typedNewName);
  if (!newNamed) return false;
  const std::string& oldName = *oldNamed;
  const std::string& newName = *newNamed;
  const std::string oldPath = localPathOf(oldName);
  const std::string newPath = localPathOf(newName);
  // A note renamed to its own name (also spelt differently, as "/a" and "a") stays as it is:
  // moving it onto itself would delete it remotely.
  if (oldName == newName) {
    std::puts("Renamed.");
    return true;
  }
  // A rename never replaces a note: that takes the confirmation a delete asks for.
  const std::string failed = "could not rename " + shown(oldName) + " to " + shown(newName) + ": ";
  struct stat info {};
  if (lstat(newPath.c_str(), &info) == 0) {
    reportError(failed + shown(newName) + " already exists");
    return false;
  }
  SyncRecord record = SyncRecord::load();
  const std::optional<NoteBase> base = record.base(oldName);
  RemoteStore& store = runStore(record);
  // The content for a store that renames by copying: the old local file, else the remote copy.
  std::string content;
  bool haveContent = static_cast<bool>(readWholeFile(oldPath, content));
  std::string localId;
  if (haveContent && !base) blobId(content, localId);
  Expectation expected = expectationFor(base, nullptr, localId);
  const bool localExists = lstat(oldPath.c_str(), &info) == 0;
  const std::string notMoved = localExists ? "; the local file was not moved" : "";
  bool absentRemotely = false;
  // A note that is neither here nor in the store, provided that the store answered for itself.
  auto reportNowhere = [&] {
    if (Outcome there = store.confirmExists(); !there) {
      reportError(failed + there.reason);
    } else {
      reportError("not found");
    }
  };
  if (!haveContent && !base) {
    if (Outcome pulled = remoteContent(store, oldName, content, expected, absentRemotely);
        !pulled) {
      if (absentRemotely && !localExists) {
        reportNowhere();
        return false;
      }
      reportError(failed + pulled.reason + notMoved);
      return false;
    }
    haveContent = true;
  }
  auto contentSource = [&](std::string& bytes) {
    if (!haveContent) {
      Expectation pulledVersion;
      if (Outcome pulled = remoteContent(store, oldName, content, pulledVersion, absentRemotely);
          !pulled) {
        return pulled;
      }
      haveContent = true;
    }
    bytes = content;
    return Outcome::success();
  };
  const ChangeResult renamed = store.rename(oldName, newName, expected, contentSource);
  if (!renamed.outcome) {
    switch (renamed.refusal) {
      case Refusal::TargetExists:
        reportError(failed + shown(newName) + " already exists");
        break;
      case Refusal::MovedOn:
      case Refusal::OtherVersion:
        reportError(failed + renamed.outcome.reason + "; vesk " + shown(oldName) + " shows it");
        break;
      case Refusal::None:
        if (absentRemotely && !localExists) {
          reportNowhere();
        } else {
          reportError(failed + renamed.outcome.reason + notMoved);
        }
        break;
    }
    return false;
  }
  // A note that had no local copy has nothing to move here.
  if (lstat(oldPath.c_str(), &info) == 0) {
    makeDirectories(parentOf(newPath), 0700);
    if (std::rename(oldPath.c_str(), newPath.c_str()) != 0) {
      reportError("could not move " + shown(oldPath) + " to " + shown(newPath) + ": " +
                  errorText(errno));
      return false;
    }
  }
  if (renamed.writtenBlobId.empty()) {
    record.move(oldName, newName);
  } else {
    record.drop(oldName);
    record.set(newName, NoteBase{renamed.writtenBlobId, "", renamed.storedId});
  }
  saveRecord(record);
  std::puts("Renamed.");
  return true;
}

}  // namespace vesk
