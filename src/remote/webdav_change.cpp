// Changes of remote notes on a WebDAV store (upload, delete, rename), each a short run of
// requests: a look at the store's copy, the change, and after an upload a look at the ETag it
// got. Every step goes through the client's batch, so the work one answer needs never holds up
// the other transfers, and whether a change may go ahead is the change rule's to say.
#include <set>

#include "common/digest.h"
#include "common/text.h"
#include "remote/change_rule.h"
#include "remote/webdav_store.h"
#include "remote/webdav_wire.h"

namespace vesk {
namespace {

// An If-Match that no version can satisfy, sent where the look found no note: a server that
// honours conditions answers 412 and creates nothing, one that ignores them creates the note as
// intended. Either way no note is at risk, and the answer tells which kind of server this is.
constexpr const char* kNeverMatches = "\"vesk-condition-probe\"";

bool refusesConditions(long status) { return status == 400 || status == 405 || status == 501; }

}  // namespace

struct WebDavStore::Change {
  enum class Kind { Upload, Remove, Rename };
  enum class Step { LookTag, LookContent, LookTarget, Send, Learn };

  Kind kind = Kind::Upload;
  Step step = Step::LookTag;
  std::string noteName;  // the note changed; a rename's old name
  std::string newName;   // a rename's new name
  const std::string* content = nullptr;
  std::string contentId;
  Expectation expected;

  bool looked = false;
  RemoteCopy found;
  bool probing = false;  // the change carries kNeverMatches
  bool sentCondition = false;
  std::string sentTag;       // the If-Match tag of the last change request, "" when none
  std::string failedTag;     // an If-Match tag answered 412: not sent again
  bool madeFolders = false;  // the folders were made after a 409
  int sends = 0;
  bool finished = false;
  ChangeResult result;
};

HttpRequest WebDavStore::lookRequest(const Change& change, bool withContent) const {
  HttpRequest request = requestFor(withContent ? "GET" : "HEAD", noteUrl(change.noteName));
  request.acceptCompressed = false;  // the ETag of the plain representation is the one changed
  request.followRedirects = false;
  return request;
}

// The look's request: the ETag alone where the expected version has one to compare it with, the
// content otherwise.
HttpRequest WebDavStore::firstLook(Change& change) const {
  const bool byTag =
      change.expected.kind == Expectation::Kind::Version && !change.expected.etag.empty();
  change.step = byTag ? Change::Step::LookTag : Change::Step::LookContent;
  return lookRequest(change, !byTag);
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
  if (change.probing) {
    header = std::string("If-Match: ") + kNeverMatches;
  } else if (change.looked ? change.found.absent
                           : change.expected.kind == Expectation::Kind::Absent) {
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
    change.step = Change::Step::LookTarget;
    HttpRequest request = requestFor("HEAD", noteUrl(change.newName));
    request.followRedirects = false;
    return BatchRequest{request, nullptr};
  }
  const bool trusted = conditions_ == ConditionSupport::Honoured;
  const bool conditionKnown = change.expected.kind == Expectation::Kind::Absent
                                  ? change.kind == Change::Kind::Upload
                                  : isStrongEtag(change.expected.etag);
  if (trusted && conditionKnown) return BatchRequest{changeRequest(change), nullptr};
  return BatchRequest{firstLook(change), nullptr};
}

// What the look found; false (with the change failed) when it found nothing usable.
bool WebDavStore::readLook(Change& change, const HttpResponse& response, bool withContent) {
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
    if (withContent) {
      if (isHtmlPage(response)) {
        change.result = ChangeResult::failed(htmlPageFailure());
        return false;
      }
      if (Outcome hashed = blobId(response.body, found.blobId); !hashed) {
        change.result = ChangeResult::failed(hashed);
        return false;
      }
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
      // A creation on a server not known yet: learn, at no risk, whether it honours conditions.
      change.probing = change.kind == Change::Kind::Upload && change.found.absent &&
                       conditions_ == ConditionSupport::Unknown;
      return BatchRequest{changeRequest(change), nullptr};
    case Verdict::AlreadyDone:
      if (change.kind == Change::Kind::Upload) {
        change.result.unchanged = true;
        change.result.etag = isStrongEtag(change.found.etag) ? change.found.etag : "";
      } else if (change.kind == Change::Kind::Rename) {
        change.result = ChangeResult::failed(statusFailureOf(404));  // no such note to rename
      } else if (Outcome exists = confirmExists(); !exists) {
        change.result = ChangeResult::failed(exists);  // a 404 for the folder itself says nothing
      }
      return std::nullopt;
    case Verdict::NeedsContent:
      change.step = Change::Step::LookContent;
      return BatchRequest{lookRequest(change, true), nullptr};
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
    // The server honours conditions: it refused one that did not hold.
    conditions_ = ConditionSupport::Honoured;
    if (change.probing) {
      change.probing = false;
      return BatchRequest{changeRequest(change), nullptr};
    }
    if (change.kind == Change::Kind::Rename) {
      // Refused by Overwrite: F (the new name is taken), or by the old note's condition.
      change.step = Change::Step::LookTarget;
      HttpRequest request = requestFor("HEAD", noteUrl(change.newName));
      request.followRedirects = false;
      return BatchRequest{request, nullptr};
    }
    if (change.sends > 2) {
      change.result = ChangeResult::refusedFor(change.expected);
      return std::nullopt;
    }
    // Changed elsewhere, or a tag that does not describe the content (a server that compresses
    // gives its encoded copy another one, one fresh from a change may count as weak): the
    // content tells, and the tag is not sent again.
    change.failedTag = change.sentTag;
    change.step = Change::Step::LookContent;
    return BatchRequest{lookRequest(change, true), nullptr};
  }
  if (change.sentCondition && refusesConditions(status)) {
    // Refused for carrying a condition at all (Koofr 405, Tomcat 400): sent again without one,
    // once the look has shown that the change may go ahead.
    conditions_ = ConditionSupport::Refused;
    change.probing = false;
    if (!change.looked) return BatchRequest{firstLook(change), nullptr};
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
    return std::nullopt;
  }
  // No tag to hold the next change to (Apache gives none): learn it now, so that the next change
  // needs no look at the content.
  change.step = Change::Step::Learn;
  return BatchRequest{lookRequest(change, false), nullptr};
}

std::optional<BatchRequest> WebDavStore::nextStep(Change& change, HttpResponse response) {
  switch (change.step) {
    case Change::Step::LookTag:
    case Change::Step::LookContent:
      if (!readLook(change, response, change.step == Change::Step::LookContent)) {
        return std::nullopt;
      }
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
        change.step = Change::Step::LookContent;
        return BatchRequest{lookRequest(change, true), nullptr};
      }
      return BatchRequest{firstLook(change), nullptr};
    case Change::Step::Send:
      return afterSend(change, response);
    case Change::Step::Learn:
      if (response.transport && response.status == 200) {
        change.result.etag = trimmedEtag(response.header("ETag").value_or(""));
      }
      return std::nullopt;
  }
  return std::nullopt;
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
  http_.sendBatch(
      started.size(), [&](std::size_t k) { return firstStep(changes[started[k]]); },
      [](std::size_t) { return true; },
      [&](std::size_t k, HttpResponse response) {
        Change& change = changes[started[k]];
        std::optional<BatchRequest> next = nextStep(change, std::move(response));
        if (!next) done(started[k], std::move(change.result));
        return next;
      });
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
  makeCollections(directoryPart(noteName), /*withFolder=*/false);
  return runOne(uploadChange(UploadItem{noteName, &content, expected}));
}

void WebDavStore::uploadMany(const std::vector<UploadItem>& items,
                             const std::function<void(std::size_t, ChangeResult)>& done) {
  // Folders first, each once; then the notes, several at a time.
  std::set<std::string> folders;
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
