#include "remote/github_store.h"

#include <ctime>

#include "common/digest.h"
#include "common/text.h"
#include "remote/base64.h"
#include "remote/change_rule.h"
#include "remote/github_wire.h"

namespace vesk {

// The sha of the note's current version: empty when the store has none (or did not say).
struct GitHubStore::ShaLookup {
  Outcome outcome;
  long status = 0;
  std::string sha;
  bool answerRead = false;  // a 200 whose body was a file object

  bool found() const { return outcome && status == 200; }
  bool absent() const { return outcome && status == 404; }
};

GitHubStore::GitHubStore(std::string apiBase, std::string token, WaitNotice onWait)
    : apiBase_(std::move(apiBase)), token_(std::move(token)), http_(std::move(onWait)) {}

HttpRequest GitHubStore::requestFor(const std::string& method, const std::string& url,
                                    const std::string* body) const {
  HttpRequest request;
  request.method = method;
  request.url = url;
  request.headers = {"Authorization: Bearer " + token_,
                     std::string("User-Agent: ") + kGitHubUserAgent};
  if (body != nullptr) {
    request.headers.push_back("Content-Type: application/json");
    request.body = body;
  }
  return request;
}

std::string GitHubStore::noteUrl(const std::string& noteName) const {
  return gitHubNoteUrl(apiBase_, noteName);
}

GitHubStore::ShaLookup GitHubStore::lookUpSha(const std::string& noteName) {
  ShaLookup lookup;
  const HttpResponse response = http_.send(requestFor("GET", noteUrl(noteName)));
  lookup.outcome = response.transport;
  lookup.status = response.status;
  if (response.transport && response.status == 200) {
    if (std::optional<FileObject> object = readFileObject(response.body)) {
      lookup.sha = object->sha;
      lookup.answerRead = true;
    }
  }
  return lookup;
}

FetchResult GitHubStore::fetch(const std::string& noteName, const ByteSink& sink) {
  FetchResult result;
  HttpResponse response = http_.send(requestFor("GET", noteUrl(noteName)));
  if (!response.transport) {
    result.outcome = response.transport;
    return result;
  }
  if (response.status == 404) {
    result.notFound = true;
    return result;
  }
  if (response.status != 200) {
    result.outcome = statusFailure(response.status);
    return result;
  }
  const std::optional<FileObject> object = readFileObject(response.body);
  std::string().swap(response.body);  // read: not kept beside the decoded note
  if (!object) {
    result.outcome = Outcome::failure("unexpected answer");
  } else if (object->content.empty() && object->encoding == "none") {
    // Files over 1 MB come without their content.
    result.outcome = Outcome::failure("too large for the contents API");
  } else if (object->content.empty() && object->encoding != "base64") {
    result.outcome = Outcome::failure("unexpected answer");
  } else if (std::optional<std::string> bytes = decodeBase64(object->content); !bytes) {
    result.outcome = Outcome::failure("invalid content");
  } else if (!sink(bytes->data(), bytes->size())) {
    result.outcome = Outcome::failure("stopped");
  }
  return result;
}

namespace {

ChangeResult failedWith(Outcome why) {
  ChangeResult result;
  result.outcome = std::move(why);
  return result;
}

}  // namespace

// The look before a change: the note's sha from a lookup, or that there is none.
Outcome GitHubStore::look(const std::string& noteName, RemoteCopy& found) {
  const ShaLookup lookup = lookUpSha(noteName);
  if (!lookup.outcome) return lookup.outcome;
  found = RemoteCopy{};
  if (lookup.status == 404) {
    found.absent = true;
    return Outcome::success();
  }
  if (lookup.status != 200) return statusFailure(lookup.status);
  if (!lookup.answerRead) return Outcome::failure("unexpected answer");
  found.blobId = lookup.sha;
  return Outcome::success();
}

ChangeResult GitHubStore::upload(const std::string& noteName, const std::string& content,
                                 const Expectation& expected) {
  ChangeResult result;
  std::string contentId;
  if (Outcome hashed = blobId(content, contentId); !hashed) return failedWith(hashed);
  RemoteCopy found;
  if (Outcome looked = look(noteName, found); !looked) return failedWith(looked);
  switch (judgeUpload(expected, contentId, found)) {
    case Verdict::AlreadyDone:
      result.unchanged = true;  // the store holds this very content already
      return result;
    case Verdict::GoAhead:
      break;
    default:
      return ChangeResult::refusedFor(expected);
  }
  const std::string& sha = found.blobId;
  const std::time_t now = std::time(nullptr);
  std::tm localTime{};
  localtime_r(&now, &localTime);
  const std::string body = pushBody(content, updateMessage(noteName, localTime), sha);
  const HttpResponse response = http_.send(requestFor("PUT", noteUrl(noteName), &body));
  if (!response.transport) {
    result.outcome = response.transport;
  } else if (response.status == 409 || (response.status == 422 && sha.empty())) {
    // The sha sent is no longer the note's, or a note appeared where none was: someone else
    // changed it since.
    return ChangeResult::refusedFor(expected);
  } else if (response.status != 200 && response.status != 201) {
    result.outcome = statusFailure(response.status);
  }
  return result;
}

ChangeResult GitHubStore::remove(const std::string& noteName, const Expectation& expected) {
  ChangeResult result;
  RemoteCopy found;
  if (Outcome looked = look(noteName, found); !looked) return failedWith(looked);
  switch (judgeRemoval(expected, found)) {
    case Verdict::AlreadyDone:
      return result;  // nothing to delete
    case Verdict::GoAhead:
      break;
    default:
      return ChangeResult::refusedFor(expected);
  }
  const std::string body = deleteBody(deleteMessage(noteName), found.blobId);
  const HttpResponse response = http_.send(requestFor("DELETE", noteUrl(noteName), &body));
  if (!response.transport) {
    result.outcome = response.transport;
  } else if (response.status == 409) {
    return ChangeResult::refusedFor(expected);
  } else if (response.status != 200) {
    result.outcome = statusFailure(response.status);
  }
  return result;
}

ChangeResult GitHubStore::rename(const std::string& oldName, const std::string& newName,
                                 const Expectation& expected, const ContentSource& content) {
  // The old name goes only once the new one holds the content, and the new name must be free.
  std::string bytes;
  if (Outcome read = content(bytes); !read) {
    ChangeResult result;
    result.outcome = read;
    return result;
  }
  ChangeResult pushed = upload(newName, bytes, Expectation::absent());
  if (pushed.unchanged || pushed.refusal != Refusal::None) {
    return ChangeResult::refused(Refusal::TargetExists);
  }
  if (!pushed.outcome) return pushed;
  ChangeResult removed = remove(oldName, expected);
  if (removed.refusal == Refusal::MovedOn) {
    // The old note changed elsewhere: it stays, and so must nothing else have changed.
    std::string id;
    if (blobId(bytes, id)) remove(newName, Expectation::version(id, ""));
  }
  if (removed.outcome) blobId(bytes, removed.writtenBlobId);
  return removed;
}

Listing GitHubStore::list() { return listIfChanged(""); }

namespace {

// A listing's version names the answer whose ETag it holds. Once the top level holds 1,000
// entries or more, that is the tree's: the contents answer then lists only the first 1,000, and
// its ETag stays the same when an entry past them changes.
constexpr std::string_view kContentsVersion = "contents ";
constexpr std::string_view kTreeVersion = "tree ";

// The ETag that the known version gives for this kind of answer; "" when it is of another kind.
std::string knownTag(std::string_view knownVersion, std::string_view kind) {
  if (!startsWith(knownVersion, kind)) return "";
  return std::string(knownVersion.substr(kind.size()));
}

// The version of an answer: its kind and ETag, sent back as received (GitHub's are weak); ""
// when the answer has none.
std::string versionOf(std::string_view kind, const HttpResponse& response) {
  const std::optional<std::string> etag = response.header("ETag");
  if (!etag || etag->empty()) return "";
  return std::string(kind) + *etag;
}

}  // namespace

Listing GitHubStore::listIfChanged(const std::string& knownVersion) {
  Listing listing;
  const std::optional<std::string> treeUrl = gitHubTreeUrl(apiBase_);
  if (const std::string tag = knownTag(knownVersion, kTreeVersion); !tag.empty() && treeUrl) {
    readTree(listing, *treeUrl, tag);
    return listing;
  }
  HttpRequest request = requestFor("GET", apiBase_);
  const std::string tag = knownTag(knownVersion, kContentsVersion);
  if (!tag.empty()) request.headers.push_back("If-None-Match: " + tag);
  const HttpResponse response = http_.send(request);
  if (!response.transport) {
    listing.outcome = response.transport;
    return listing;
  }
  if (response.status == 304 && !tag.empty()) {
    listing.unchanged = true;
    listing.version = knownVersion;
    return listing;
  }
  if (response.status != 200) {
    listing.outcome = statusFailure(response.status);
    return listing;
  }
  std::optional<DirectoryListing> contents = readNoteListing(response.body);
  if (!contents) {
    listing.outcome = Outcome::failure("unexpected answer");
    return listing;
  }
  listing.notes = std::move(contents->notes);
  if (contents->entryCount < kContentsListingLimit) {
    listing.version = versionOf(kContentsVersion, response);
    return listing;
  }

  // The contents API stops at 1,000 entries; the tree of the top level has them all.
  if (!treeUrl) {
    listing.outcome = Outcome::failure(
        "the folder holds 1,000 entries or more, and GIT_API does not end in /contents");
    return listing;
  }
  readTree(listing, *treeUrl, "");
  return listing;
}

// The listing from the top level's tree, asked for only in case it changed since `knownTag`
// when one is given. A failure keeps the notes the listing held before.
void GitHubStore::readTree(Listing& listing, const std::string& treeUrl,
                           const std::string& knownTag) {
  HttpRequest request = requestFor("GET", treeUrl);
  if (!knownTag.empty()) request.headers.push_back("If-None-Match: " + knownTag);
  const HttpResponse response = http_.send(request);
  if (!response.transport) {
    listing.outcome = response.transport;
  } else if (response.status == 304 && !knownTag.empty()) {
    listing.unchanged = true;
    listing.version = std::string(kTreeVersion) + knownTag;
  } else if (response.status != 200) {
    listing.outcome = statusFailure(response.status);
  } else if (std::optional<DirectoryListing> tree = readTreeListing(response.body); !tree) {
    listing.outcome = Outcome::failure("unexpected answer");
  } else {
    listing.notes = std::move(tree->notes);
    if (tree->truncated) {
      listing.outcome = Outcome::failure("the listing is incomplete");
    } else if (tree->entryCount >= kContentsListingLimit) {
      listing.version = versionOf(kTreeVersion, response);
    }
    // A top level that shrank below 1,000 entries is known by its contents listing again: no
    // version, so the next listing is asked for in full.
  }
}

}  // namespace vesk
