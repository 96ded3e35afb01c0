#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "common/outcome.h"
#include "remote/listed_note.h"

// The remote store's side of the note operations, for the engine of the run: GitHub's contents
// API or a WebDAV folder. They speak in note names, statuses and bytes, and never touch a local
// file; what becomes of the bytes is the caller's business.
namespace vesk {

// Receives a note's bytes as they arrive; returning false stops the transfer.
using ByteSink = std::function<bool(const char* data, std::size_t size)>;

struct FetchResult {
  // Failure: no answer, an unwanted status, or an answer that does not carry the note.
  Outcome outcome;
  bool notFound = false;  // the store answered that it has no such note (a success)
  std::string etag;       // WebDAV: the ETag of what was sent, "" when none
};

// Brings a note's content down into `sink`; nothing reaches the sink unless the note came whole
// (GitHub) or, for a stream (WebDAV), unless the answer is the note.
FetchResult fetchNote(const std::string& noteName, const ByteSink& sink);

// What an upload must find in the store so as not to overwrite a change it has not seen.
struct UploadCondition {
  enum class Kind {
    Anything,  // nothing is known: the upload goes ahead
    Absent,    // the store had no such note
    Version,   // the store held this content (blob id) with this ETag ("" when unknown or weak)
  };
  Kind kind = Kind::Anything;
  std::string blobId;
  std::string etag;
};

struct UploadResult {
  Outcome outcome;
  bool storeMovedOn = false;  // refused: the note changed in the store meanwhile
  std::string etag;           // WebDAV: the ETag the store gave the new content, "" when none
};

// Uploads a note's content.
UploadResult uploadNote(const std::string& noteName, const std::string& content,
                        const UploadCondition& condition);

// Deletes the remote note; a note the store does not have counts as deleted.
Outcome deleteRemoteNote(const std::string& noteName);

// Gives the note's content, where a store needs it to rename a note.
using ContentSource = std::function<Outcome(std::string& content)>;

// Gives the remote note a new name.
Outcome renameRemoteNote(const std::string& oldName, const std::string& newName,
                         const ContentSource& content);

struct Listing {
  Outcome outcome;
  // The notes, in the store's order, each past the listing's own filter. A listing that broke
  // off keeps the notes read before.
  std::vector<ListedNote> notes;
};

Listing listRemoteNotes();

}  // namespace vesk

namespace vesk::github {
FetchResult fetch(const std::string& noteName, const ByteSink& sink);
UploadResult upload(const std::string& noteName, const std::string& content,
                    const UploadCondition& condition);
Outcome remove(const std::string& noteName);
Outcome rename(const std::string& oldName, const std::string& newName,
               const ContentSource& content);
Listing list();
}  // namespace vesk::github

namespace vesk::webdav {
FetchResult fetch(const std::string& noteName, const ByteSink& sink);
UploadResult upload(const std::string& noteName, const std::string& content,
                    const UploadCondition& condition);
Outcome remove(const std::string& noteName);
Outcome rename(const std::string& oldName, const std::string& newName);
Listing list();
}  // namespace vesk::webdav
