#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/outcome.h"
#include "common/store_facts.h"
#include "remote/http_client.h"
#include "remote/listed_note.h"
#include "settings/settings.h"

// The remote store's side of the note operations: GitHub's contents API or a WebDAV folder. A
// store holds its own settings and HTTP client; it speaks in note names, statuses and bytes and
// never touches a local file: what becomes of the bytes is the caller's business.
namespace vesk {

class KeyLook;

// Receives a note's bytes as they arrive; returning false stops the transfer.
using ByteSink = std::function<bool(const char* data, std::size_t size)>;

struct FetchResult {
  // Failure: no answer, an unwanted status, or an answer that does not carry the note.
  Outcome outcome;
  bool notFound = false;  // the store answered that it has no such note (a success)
  std::string etag;       // WebDAV: the ETag of what was sent, "" when none
  // An encrypted store: the git blob id of the stored file that gave the content; "" otherwise.
  std::string storedId;
};

// What a change expects the store to hold: the only remote version it may replace or remove.
struct Expectation {
  enum class Kind {
    Absent,   // nothing seen: the store is expected to hold no such note
    Version,  // the store is expected to hold this content (blob id), with this ETag ("" unknown)
  };
  Kind kind = Kind::Absent;
  std::string blobId;
  std::string etag;
  // The version was seen in the store (the base, or what this command pulled), not only the
  // local file's content: a store that holds another one "changed meanwhile".
  bool seen = false;
  // An encrypted store: the blob id of the stored file of that version; "" when not known.
  std::string storedId;

  static Expectation absent() { return {}; }
  static Expectation version(std::string blobId, std::string etag, std::string storedId = "") {
    return {Kind::Version, std::move(blobId), std::move(etag), true, std::move(storedId)};
  }
  // Nothing seen, but the local file holds this content: the store may hold it, or nothing.
  static Expectation localContent(std::string blobId) {
    return {Kind::Version, std::move(blobId), "", false, ""};
  }
};

// Why the store refused a change that it could otherwise have made.
enum class Refusal {
  None,
  MovedOn,       // the note changed in the store since it was last seen here
  OtherVersion,  // the store holds a version of the note that was never seen here
  TargetExists,  // a rename's new name is taken
};

struct ChangeResult {
  Outcome outcome;
  Refusal refusal = Refusal::None;
  std::string etag;        // WebDAV: the ETag the store gave an upload's content, "" when none
  bool unchanged = false;  // an upload found this very content in the store: nothing was sent
  // A rename that wrote the content anew under the new name (GitHub): its blob id, which is then
  // the new name's base; "" when the store moved its own version (WebDAV MOVE).
  std::string writtenBlobId;
  // An encrypted store: the blob id of the file it stored; "" otherwise.
  std::string storedId;

  static ChangeResult failed(Outcome why) {
    ChangeResult result;
    result.outcome = std::move(why);
    return result;
  }
  static ChangeResult refused(Refusal why);
  // The refusal for a store found holding something else than expected.
  static ChangeResult refusedFor(const Expectation& expected);
};

// Gives the note's content, where a store needs it to rename a note.
using ContentSource = std::function<Outcome(std::string& content)>;

struct Listing {
  Outcome outcome;
  // The notes, in the store's order, each past the listing's own filter. A listing that broke
  // off keeps the notes read before.
  std::vector<ListedNote> notes;
  // What identifies this listing to the store when it is asked whether it changed since
  // (listIfChanged); "" when the store gives nothing of the kind.
  std::string version;
  // The store answered that the listing is still the one of the version it was given: `notes`
  // is empty and the notes are those of that listing.
  bool unchanged = false;
  // The store's folder does not exist (yet), or the GitHub repository has no commit: no notes,
  // and no failure.
  bool folderMissing = false;
  // Whether the answer names every note of the store. A truncated tree, a walk that lost a
  // folder or a listing that broke off may leave notes out: such a listing never tells that a
  // note is gone.
  bool complete = true;
};

// One note to upload: its name, its content and what the store is expected to hold.
struct UploadItem {
  std::string noteName;
  const std::string* content;
  Expectation expected;
};

class RemoteStore {
 public:
  virtual ~RemoteStore() = default;

  // Brings a note's content down into `sink`; nothing reaches the sink unless the answer is the
  // note. A transfer that fails may have given the sink part of it, which then counts for nothing.
  virtual FetchResult fetch(const std::string& noteName, const ByteSink& sink) = 0;

  // Whether the store itself is there for this run's settings (the GitHub repository, the WebDAV
  // notes folder): a 404 for a note means "no such note" only then, since a wrong owner, folder
  // or a token without access get 404 too. Asked before a 404 moves or removes anything.
  virtual Outcome confirmExists() { return Outcome::success(); }

  // Uploads a note's content, creating the folders it needs. When the store already holds
  // exactly this content, nothing is sent and the upload counts as done.
  virtual ChangeResult upload(const std::string& noteName, const std::string& content,
                              const Expectation& expected) = 0;

  // Creates a file that must not exist yet, in one step that no other machine's creation of the
  // same name can overlap: of two at once, one ends refused (TargetExists) or failed, never both
  // as done. A store's plain upload does so where the server refuses to create over a file.
  virtual ChangeResult createOnce(const std::string& fileName, const std::string& content) {
    return upload(fileName, content, Expectation::absent());
  }

  // Deletes the remote note; a note the store does not have counts as deleted.
  virtual ChangeResult remove(const std::string& noteName, const Expectation& expected) = 0;

  // Gives the remote note a new name; never replaces a note under the new name.
  virtual ChangeResult rename(const std::string& oldName, const std::string& newName,
                              const Expectation& expected, const ContentSource& content) = 0;

  virtual Listing list() = 0;

  // Every note file of the store at any depth, where the store's listing gives less (GitHub's
  // lists the top level).
  virtual Listing listAll() { return list(); }

  // What the store has shown of conditional changes; only stores that need to learn it keep it.
  virtual ConditionSupport conditionSupport() const { return ConditionSupport::Unknown; }
  virtual void setConditionSupport(ConditionSupport) {}

  // The listing, unless it is still the one of `knownVersion` (a Listing's version; "" for none),
  // which the answer then says. A store that cannot tell lists in full.
  virtual Listing listIfChanged(const std::string& knownVersion);

  // Fetches several listed notes, as many at a time as the store allows (one at a time unless a
  // store does better). The sink of note i is asked for when its transfer starts, note i starts
  // only once `mayStart(i)`, and `done` is told of each note as its transfer ends, in any order.
  // When `mayStart` refuses a note while no transfer is on its way, the notes from there on are
  // not fetched (a sync that must stop, as on a full disk).
  // A note whose transfer failed after its sink was asked for may be fetched again: its sink is
  // then asked for afresh, and what went to the old one counts for nothing.
  virtual void fetchMany(const std::vector<ListedNote>& notes,
                         const std::function<ByteSink(std::size_t)>& sinkFor,
                         const std::function<bool(std::size_t)>& mayStart,
                         const std::function<void(std::size_t, FetchResult)>& done);

  // Uploads several notes, as many at a time as the store allows (one at a time unless a store
  // does better); `done` is told of each as its upload ends, in any order.
  virtual void uploadMany(const std::vector<UploadItem>& items,
                          const std::function<void(std::size_t, ChangeResult)>& done);

  // Carries the look at the store's key along with the store's next request, so that it costs
  // no round trip of its own (a store that sends one request at a time looks at once). No change
  // goes out before the look answered, and none afterwards unless it found the store plain.
  // `nullptr` ends it: the look is sent now if nothing took it along, and its answer awaited.
  virtual void carryLook(KeyLook* look);

  // Whether a listing may leave the key out although the store holds it (servers that hide dot
  // files); its sync then looks at the key beside the listing.
  virtual bool listingMayHideKey() const { return false; }
};

// The store that the settings of the run name: "GITHUB" takes GitHub, any other engine WebDAV.
// What the store shows of how it treats conditions goes into `facts`, which outlives it.
std::unique_ptr<RemoteStore> openStore(const std::string& engine, const Settings& settings,
                                       StoreFacts& facts, WaitNotice onWait);

}  // namespace vesk
