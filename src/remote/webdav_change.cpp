// Changes of remote notes on a WebDAV store (upload, delete, rename), each a short run of
// requests: a look at the store's copy where the store cannot be trusted to refuse a change
// whose condition does not hold, and the change. Every step goes through the client's batch, so
// the work one answer needs never holds up the other transfers, and whether a change may go
// ahead is the change rule's to say. The ETags that uploads got without being told are learnt
// afterwards, a folder at a time.
#include <map>
#include <set>

#include "common/digest.h"
#include "common/text.h"
#include "remote/change_rule.h"
#include "remote/propfind_parser.h"
#include "remote/webdav_store.h"
#include "remote/webdav_wire.h"

namespace vesk {
namespace {

// The file by which a store shows how it treats conditions: a dot file, never a note, and never
// left behind on purpose.
constexpr const char* kProbeName = ".vesk-probe";
// An If-Match that no version can satisfy.
constexpr const char* kNeverMatches = "\"vesk-condition-probe\"";

bool refusesConditions(long status) { return status == 400 || status == 405 || status == 501; }

// Whether the store was seen holding the note: its folder existed then.
bool wasSeen(const Expectation& expected) {
  return expected.seen && expected.kind == Expectation::Kind::Version;
}

bool succeeded(const HttpResponse& response) {
  return response.transport && response.status >= 200 && response.status < 300;
}

}  // namespace

struct WebDavStore::Change {
  enum class Kind { Upload, Remove, Rename };
  enum class Step { LookContent, LookTarget, Send };

  Kind kind = Kind::Upload;
  Step step = Step::LookContent;
  std::string noteName;  // the note changed; a rename's old name
  std::string newName;   // a rename's new name
  const std::string* content = nullptr;
  std::string contentId;
  Expectation expected;

  bool looked = false;
  RemoteCopy found;
  bool sentCondition = false;
  std::string sentTag;       // the If-Match tag of the last change request, "" when none
  std::string failedTag;     // an If-Match tag answered 412: not sent again
  bool madeFolders = false;  // the folders were made after a 409
  int sends = 0;
  bool finished = false;
  bool learnTag = false;  // uploaded without being told its ETag
  ChangeResult result;
};

// The look reads the content: only the content proves a version. A tag may stay the same across
// a change (nginx's is the modification second and the size), and a server that does not
// enforce conditions is trusted with none. For a small note the GET costs what a HEAD would.
HttpRequest WebDavStore::lookRequest(Change& change) const {
  change.step = Change::Step::LookContent;
  HttpRequest request = requestFor("GET", noteUrl(change.noteName));
  request.acceptCompressed = false;  // the ETag of the plain representation is the one changed
  request.followRedirects = false;
  return request;
}

HttpRequest WebDavStore::targetLook(Change& change) const {
  change.step = Change::Step::LookTarget;
  HttpRequest request = requestFor("HEAD", noteUrl(change.newName));
  request.followRedirects = false;
  return request;
}

HttpRequest WebDavStore::changeRequest(Change& change) const {
  HttpRequest request;
  switch (change.kind) {
    case Change::Kind::Upload:
      request = requestFor("PUT", noteUrl(change.noteName));
      request.body = change.content;
      break;
    case Change::Kind::Remove:
      request = requestFor("DELETE", noteUrl(change.noteName));
      break;
    case Change::Kind::Rename:
      request = requestFor("MOVE", noteUrl(change.noteName));
      request.headers = {"Destination: " + noteUrl(change.newName), "Overwrite: F"};
      break;
  }
  request.followRedirects = false;
  change.step = Change::Step::Send;
  change.sentCondition = false;
  change.sentTag.clear();
  if (conditions_ == ConditionSupport::Refused) return request;
  std::string header;
  if (change.looked ? change.found.absent : change.expected.kind == Expectation::Kind::Absent) {
    if (change.kind == Change::Kind::Upload) header = "If-None-Match: *";
  } else {
    // A weak tag never matches in If-Match: the look alone stands for it.
    const std::string& tag = change.looked ? change.found.etag : change.expected.etag;
    if (isStrongEtag(tag) && tag != change.failedTag) {
      header = "If-Match: " + tag;
      change.sentTag = tag;
    }
  }
  if (!header.empty()) {
    request.headers.push_back(header);
    change.sentCondition = true;
  }
  return request;
}

BatchRequest WebDavStore::firstStep(Change& change) {
  if (change.kind == Change::Kind::Rename && conditions_ != ConditionSupport::Honoured) {
    // A server that ignores Overwrite: F would replace the new name: look first.
    return BatchRequest{targetLook(change), nullptr};
  }
  // Where the store enforces conditions, the change goes with its condition alone.
  const bool trusted = conditions_ == ConditionSupport::Honoured;
  const bool conditionKnown = change.expected.kind == Expectation::Kind::Absent
                                  ? change.kind == Change::Kind::Upload
                                  : isStrongEtag(change.expected.etag);
  if (trusted && conditionKnown) return BatchRequest{changeRequest(change), nullptr};
  return BatchRequest{lookRequest(change), nullptr};
}

// What the look found; false (with the change failed) when it found nothing usable.
bool WebDavStore::readLook(Change& change, const HttpResponse& response) {
  RemoteCopy found;
  if (!response.transport) {
    change.result = ChangeResult::failed(response.transport);
    return false;
  }
  if (response.status == 404) {
    found.absent = true;
  } else if (response.status != 200 && response.status != 204) {
    change.result = ChangeResult::failed(statusFailureOf(response.status));
    return false;
  } else {
    found.etag = trimmedEtag(response.header("ETag").value_or(""));
    if (isHtmlPage(response)) {
      change.result = ChangeResult::failed(htmlPageFailure());
      return false;
    }
    if (Outcome hashed = blobId(response.body, found.blobId); !hashed) {
      change.result = ChangeResult::failed(hashed);
      return false;
    }
  }
  change.looked = true;
  change.found = std::move(found);
  return true;
}

std::optional<BatchRequest> WebDavStore::afterLook(Change& change) {
  const Verdict verdict = change.kind == Change::Kind::Upload
                              ? judgeUpload(change.expected, change.contentId, change.found)
                              : judgeRemoval(change.expected, change.found);
  switch (verdict) {
    case Verdict::GoAhead:
      return BatchRequest{changeRequest(change), nullptr};
    case Verdict::AlreadyDone:
      if (change.kind == Change::Kind::Upload) {
        change.result.unchanged = true;
        change.result.etag = change.found.etag;
      } else if (change.kind == Change::Kind::Rename) {
        change.result = ChangeResult::failed(statusFailureOf(404));  // no such note to rename
      } else if (Outcome exists = confirmExists(); !exists) {
        change.result = ChangeResult::failed(exists);  // a 404 for the folder itself says nothing
      }
      return std::nullopt;
    case Verdict::NeedsContent:  // the look reads the content: not reached
      return BatchRequest{lookRequest(change), nullptr};
    case Verdict::Refuse:
      change.result = ChangeResult::refusedFor(change.expected);
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<BatchRequest> WebDavStore::afterSend(Change& change, const HttpResponse& response) {
  ++change.sends;
  if (!response.transport) {
    change.result = ChangeResult::failed(response.transport);
    return std::nullopt;
  }
  const long status = response.status;
  if (status == 412) {
    if (change.kind == Change::Kind::Rename) {
      // Refused by Overwrite: F (the new name is taken), which every server enforces, or by the
      // old note's condition: the 412 says nothing of how the store treats conditions.
      return BatchRequest{targetLook(change), nullptr};
    }
    // The server enforces conditions: it refused one that did not hold.
    if (change.sentCondition) conditions_ = ConditionSupport::Honoured;
    if (change.sends > 2) {
      change.result = ChangeResult::refusedFor(change.expected);
      return std::nullopt;
    }
    // Changed elsewhere, or a tag that does not describe the content (a server that compresses
    // gives its encoded copy another one, one fresh from a change may count as weak): the
    // content tells, and the tag is not sent again.
    change.failedTag = change.sentTag;
    return BatchRequest{lookRequest(change), nullptr};
  }
  if (change.sentCondition && refusesConditions(status)) {
    // Refused for carrying a condition at all (Koofr 405, Tomcat 400): sent again without one,
    // once the look has shown that the change may go ahead.
    conditions_ = ConditionSupport::Refused;
    if (!change.looked) return BatchRequest{lookRequest(change), nullptr};
    return BatchRequest{changeRequest(change), nullptr};
  }
  const bool folderMissing = status == 409 || status == 404 || status == 500;
  if (folderMissing && change.kind != Change::Kind::Remove && !change.madeFolders) {
    // A missing folder (the notes folder itself, on first use): every level from the top, and
    // once more. Servers say it in their own ways: 409 (Apache), 500 (nginx), 404 (rclone).
    change.madeFolders = true;
    makeCollections(
        directoryPart(change.kind == Change::Kind::Upload ? change.noteName : change.newName),
        /*withFolder=*/true);
    return BatchRequest{changeRequest(change), nullptr};
  }
  if (change.kind == Change::Kind::Remove && status == 404) {
    if (Outcome exists = confirmExists(); !exists) change.result = ChangeResult::failed(exists);
    return std::nullopt;  // nothing to delete
  }
  if (status < 200 || status > 299) {
    Outcome failure = statusFailureOf(status);
    // Still no folder to put it in, after every level was made: vesk_URL may be wrong.
    if (folderMissing && change.madeFolders) {
      if (Outcome root = confirmRootExists(); !root) failure = root;
    }
    change.result = ChangeResult::failed(failure);
    return std::nullopt;
  }
  if (change.kind != Change::Kind::Upload) return std::nullopt;
  const std::string etag = trimmedEtag(response.header("ETag").value_or(""));
  if (isStrongEtag(etag)) {
    change.result.etag = etag;
  } else {
    // No tag to hold the next change to (Apache gives none): learnt after the batch where the
    // store enforces conditions, so that the next change goes with its condition alone.
    // Elsewhere the next change looks at the content anyway.
    change.learnTag = conditions_ == ConditionSupport::Honoured;
  }
  return std::nullopt;
}

std::optional<BatchRequest> WebDavStore::nextStep(Change& change, HttpResponse response) {
  switch (change.step) {
    case Change::Step::LookContent:
      if (!readLook(change, response)) return std::nullopt;
      return afterLook(change);
    case Change::Step::LookTarget:
      if (response.transport && response.status >= 200 && response.status < 300) {
        change.result = ChangeResult::refused(Refusal::TargetExists);
        return std::nullopt;
      }
      if (!response.transport || response.status != 404) {
        change.result = ChangeResult::failed(response.transport ? statusFailureOf(response.status)
                                                                : response.transport);
        return std::nullopt;
      }
      if (change.sends >= 2) {
        change.result = ChangeResult::refusedFor(change.expected);
        return std::nullopt;
      }
      if (change.sends > 0) {
        // The new name is free: the old note's condition failed. Its content tells why.
        change.failedTag = change.sentTag;
      }
      return BatchRequest{lookRequest(change), nullptr};
    case Change::Step::Send:
      return afterSend(change, response);
  }
  return std::nullopt;
}

// Learns, before the first change, whether the store refuses a change whose condition does not
// hold, at no risk to a note: a PUT of a file that holds no note, under a condition that nothing
// satisfies. A store that enforces conditions refuses it (412) and creates nothing; one that
// ignores them creates the file, which is removed at once; one that refuses conditions outright
// says so (400, 405, 501). Any other answer teaches nothing, and the changes look first.
void WebDavStore::learnConditions() {
  static const std::string kNothing;
  const std::string url = noteUrl(kProbeName);
  HttpRequest probe = requestFor("PUT", url);
  probe.body = &kNothing;
  probe.headers = {std::string("If-Match: ") + kNeverMatches};
  probe.followRedirects = false;
  const HttpResponse answer = http_.send(probe);
  if (!answer.transport) return;
  if (answer.status == 412) {
    conditions_ = ConditionSupport::Honoured;
  } else if (refusesConditions(answer.status)) {
    conditions_ = ConditionSupport::Refused;
  } else if (succeeded(answer)) {
    conditions_ = ConditionSupport::Ignored;
    HttpRequest cleanUp = requestFor("DELETE", url);
    cleanUp.followRedirects = false;
    http_.send(cleanUp);
  }
}

// The ETags of uploads whose answers gave none, a folder at a time: one listing of a folder
// (Depth 1) gives them all, a HEAD the tag of a note alone in its folder. What comes is the tag of
// whatever the store holds by then; a change made elsewhere in between, by a machine that saw
// this upload, would be taken for it, as with any look after the upload. A tag learnt here is
// weak only because the upload is less than a second old (Apache): it is kept in the strong form
// that the store gives it from then on, so that the next change goes with its condition alone.
// Sent within that second, it is refused (412), and the content decides as after any refusal.
void WebDavStore::learnTags(std::vector<Change>& changes, const std::vector<std::size_t>& which) {
  std::map<std::string, std::vector<std::size_t>> byFolder;
  for (std::size_t i : which) byFolder[directoryPart(changes[i].noteName)].push_back(i);
  struct Look {
    std::vector<std::size_t> changes;
    HttpRequest request;
    std::unique_ptr<PropfindParser> listing;  // none for a HEAD
  };
  std::vector<Look> looks;
  for (auto& [directory, indexes] : byFolder) {
    Look look;
    look.changes = indexes;
    if (indexes.size() == 1) {
      look.request = requestFor("HEAD", noteUrl(changes[indexes.front()].noteName));
      look.request.acceptCompressed = false;
    } else {
      const std::string url =
          directory == "." ? webDavListingUrl(rootUrl_, folder_) : noteUrl(directory) + "/";
      look.request = requestFor("PROPFIND", url);
      look.request.headers = {"Depth: 1"};
      look.listing = std::make_unique<PropfindParser>();
    }
    look.request.followRedirects = false;
    looks.push_back(std::move(look));
  }
  const std::string rootPath = decodedUrlPath(rootUrl_);
  http_.sendBatch(
      looks.size(),
      [&](std::size_t k) {
        PropfindParser* listing = looks[k].listing.get();
        BodySink sink;
        if (listing) {
          sink = [listing](long status, const char* data, std::size_t size) {
            if (status == 207) listing->feed(data, size);
            return true;
          };
        }
        return BatchRequest{looks[k].request, sink};
      },
      [](std::size_t) { return true; },
      [&](std::size_t k, HttpResponse response) -> std::optional<BatchRequest> {
        Look& look = looks[k];
        if (!look.listing) {
          if (response.transport && response.status == 200) {
            changes[look.changes.front()].result.etag =
                conditionTag(trimmedEtag(response.header("ETag").value_or("")));
          }
          return std::nullopt;
        }
        look.listing->finish();
        if (!response.transport || response.status != 207) return std::nullopt;
        std::map<std::string, std::string> tags;
        for (const PropfindEntry& entry : look.listing->entries()) {
          if (entry.isCollection) continue;
          if (std::optional<std::string> name = noteNameFromHref(entry.href, rootPath, folder_)) {
            tags[*name] = conditionTag(trimmedEtag(entry.etag));
          }
        }
        for (std::size_t i : look.changes) {
          auto found = tags.find(changes[i].noteName);
          if (found != tags.end()) changes[i].result.etag = found->second;
        }
        return std::nullopt;
      });
}

void WebDavStore::runChanges(std::vector<Change>& changes,
                             const std::function<void(std::size_t, ChangeResult)>& done) {
  std::vector<std::size_t> started;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (changes[i].finished) {
      done(i, std::move(changes[i].result));
    } else {
      started.push_back(i);
    }
  }
  if (started.empty()) return;
  if (conditions_ == ConditionSupport::Unknown) learnConditions();
  std::vector<std::size_t> learning;
  http_.sendBatch(
      started.size(), [&](std::size_t k) { return firstStep(changes[started[k]]); },
      [](std::size_t) { return true; },
      [&](std::size_t k, HttpResponse response) {
        Change& change = changes[started[k]];
        std::optional<BatchRequest> next = nextStep(change, std::move(response));
        if (!next) {
          if (change.learnTag) {
            learning.push_back(started[k]);
          } else {
            done(started[k], std::move(change.result));
          }
        }
        return next;
      });
  if (learning.empty()) return;
  learnTags(changes, learning);
  for (std::size_t i : learning) done(i, std::move(changes[i].result));
}

ChangeResult WebDavStore::runOne(Change change) {
  std::vector<Change> changes;
  changes.push_back(std::move(change));
  ChangeResult result;
  runChanges(changes, [&](std::size_t, ChangeResult ended) { result = std::move(ended); });
  return result;
}

WebDavStore::Change WebDavStore::uploadChange(const UploadItem& item) {
  Change change;
  change.kind = Change::Kind::Upload;
  change.noteName = item.noteName;
  change.content = item.content;
  change.expected = item.expected;
  if (Outcome hashed = blobId(*item.content, change.contentId); !hashed) {
    change.result = ChangeResult::failed(hashed);
    change.finished = true;
  }
  return change;
}

ChangeResult WebDavStore::upload(const std::string& noteName, const std::string& content,
                                 const Expectation& expected) {
  if (!wasSeen(expected)) makeCollections(directoryPart(noteName), /*withFolder=*/false);
  return runOne(uploadChange(UploadItem{noteName, &content, expected}));
}

void WebDavStore::uploadMany(const std::vector<UploadItem>& items,
                             const std::function<void(std::size_t, ChangeResult)>& done) {
  // Folders first, each once, except those that held a note when it was seen (one removed since
  // is made when the upload finds it missing); then the notes, several at a time.
  std::set<std::string> folders;
  for (const UploadItem& item : items) {
    if (wasSeen(item.expected)) folders.insert(directoryPart(item.noteName));
  }
  for (const UploadItem& item : items) {
    const std::string directory = directoryPart(item.noteName);
    if (folders.insert(directory).second) makeCollections(directory, /*withFolder=*/false);
  }
  std::vector<Change> changes;
  changes.reserve(items.size());
  for (const UploadItem& item : items) changes.push_back(uploadChange(item));
  runChanges(changes, done);
}

ChangeResult WebDavStore::remove(const std::string& noteName, const Expectation& expected) {
  Change change;
  change.kind = Change::Kind::Remove;
  change.noteName = noteName;
  change.expected = expected;
  return runOne(std::move(change));
}

ChangeResult WebDavStore::rename(const std::string& oldName, const std::string& newName,
                                 const Expectation& expected, const ContentSource&) {
  // A new name in a folder the store lacks: its levels first, as for an upload.
  makeCollections(directoryPart(newName), /*withFolder=*/false);
  Change change;
  change.kind = Change::Kind::Rename;
  change.noteName = oldName;
  change.newName = newName;
  change.expected = expected;
  return runOne(std::move(change));
}

}  // namespace vesk
