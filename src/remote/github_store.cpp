#include "remote/github_store.h"

#include <ctime>

#include "common/digest.h"
#include "common/text.h"
#include "remote/base64.h"
#include "remote/change_rule.h"
#include "remote/github_failure.h"
#include "remote/github_wire.h"
#include "remote/key_look.h"

namespace vesk {

GitHubStore::GitHubStore(std::string apiBase, std::string token, std::string tokenSetting,
                         std::string configPath, WaitNotice onWait)
    : apiBase_(std::move(apiBase)),
      token_(std::move(token)),
      tokenSetting_(std::move(tokenSetting)),
      configPath_(std::move(configPath)),
      http_(std::move(onWait)) {}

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

Outcome GitHubStore::failureOf(long status, std::string_view body,
                               const HttpResponse& answer) const {
  return gitHubFailure(GitHubFailedAnswer{status, body, answer.header("x-ratelimit-remaining")},
                       tokenSetting_, configPath_);
}

Outcome GitHubStore::failureOf(const HttpResponse& answer) const {
  return failureOf(answer.status, answer.body, answer);
}

Outcome GitHubStore::confirmExists() {
  const std::optional<std::string> url = gitHubRepositoryUrl(apiBase_);
  if (!url) return Outcome::success();  // a GIT_API of another shape names no repository to ask
  const HttpResponse response = http_.send(requestFor("GET", *url));
  if (!response.transport) return response.transport;
  if (response.status == 200) return Outcome::success();
  if (response.status == 404) {
    return Outcome::failure(
        "the remote store answers 404 for the repository itself; check GIT_OWNER, GIT_REPO and "
        "the token's access");
  }
  return failureOf(response);
}

namespace {

Outcome tooLarge() {
  return Outcome::failure("larger than 100 MB, more than GitHub's contents API gives");
}

// The most of an error answer's body that is read for its message.
constexpr std::size_t kMaxErrorBodyBytes = 64 * 1024;

}  // namespace

FetchResult GitHubStore::fetch(const std::string& noteName, const ByteSink& sink) {
  return fetched(noteName, http_.send(requestFor("GET", noteUrl(noteName))), sink);
}

void GitHubStore::carryLook(KeyLook* look) {
  // The look carried before, if any, is settled first: the client never holds one that is gone.
  http_.carry(nullptr);
  carried_.reset();
  if (look == nullptr) return;
  carried_ = std::make_unique<CarriedKeyLook>(
      *look, BatchRequest{requestFor("GET", noteUrl(look->fileName())), nullptr},
      [this, look](HttpResponse response) {
        return fetched(look->fileName(), std::move(response), look->sink());
      });
  http_.carry(carried_.get());
}

FetchResult GitHubStore::fetched(const std::string& noteName, HttpResponse response,
                                 const ByteSink& sink) {
  FetchResult result;
  if (!response.transport) {
    result.outcome = response.transport;
    return result;
  }
  if (response.status == 404) {
    result.notFound = true;
    return result;
  }
  if (response.status != 200) {
    result.outcome = failureOf(response);
    return result;
  }
  const std::optional<FileObject> object = readFileObject(response.body);
  std::string().swap(response.body);  // read: not kept beside the decoded note
  if (!object) {
    result.outcome = Outcome::failure("unexpected answer");
  } else if (object->content.empty() && object->encoding == "none") {
    result.outcome = fetchRaw(noteName, *object, sink);
  } else if (object->content.empty() && object->encoding != "base64") {
    result.outcome = Outcome::failure("unexpected answer");
  } else if (std::optional<std::string> bytes = decodeBase64(object->content); !bytes) {
    result.outcome = Outcome::failure("invalid content");
  } else if (!sink(bytes->data(), bytes->size())) {
    result.outcome = Outcome::failure("stopped");
  }
  return result;
}

// A file over 1 MB comes without its content; the raw media type gives its bytes, streamed into
// the sink as they arrive, so that a note of up to 100 MB is never held in memory.
Outcome GitHubStore::fetchRaw(const std::string& noteName, const FileObject& object,
                              const ByteSink& sink) {
  if (object.size && *object.size > kMaxNoteBytes) return tooLarge();
  HttpRequest request = requestFor("GET", noteUrl(noteName));
  request.headers.push_back(std::string("Accept: ") + kRawMediaType);
  HttpStream stream = http_.openStream(request);
  const HttpResponse& response = stream.response();
  if (!response.transport) return response.transport;
  std::string_view chunk;
  if (response.status != 200) {
    std::string body;
    while (body.size() < kMaxErrorBodyBytes && stream.read(chunk) && !chunk.empty()) {
      body.append(chunk);
    }
    return failureOf(response.status, body, response);
  }
  unsigned long long received = 0;
  for (;;) {
    if (Outcome read = stream.read(chunk); !read) return read;
    if (chunk.empty()) return Outcome::success();
    received += chunk.size();
    if (received > kMaxNoteBytes) return tooLarge();
    if (!sink(chunk.data(), chunk.size())) return Outcome::failure("stopped");
  }
}

// The look before a change: the note's sha from a lookup, or that there is none.
Outcome GitHubStore::look(const std::string& noteName, RemoteCopy& found) {
  found = RemoteCopy{};
  const HttpResponse response = http_.send(requestFor("GET", noteUrl(noteName)));
  if (!response.transport) return response.transport;
  if (response.status == 404) {
    found.absent = true;
    return Outcome::success();
  }
  if (response.status != 200) return failureOf(response);
  const std::optional<FileObject> object = readFileObject(response.body);
  if (!object) return Outcome::failure("unexpected answer");
  found.blobId = object->sha;
  return Outcome::success();
}

ChangeResult GitHubStore::upload(const std::string& noteName, const std::string& content,
                                 const Expectation& expected) {
  ChangeResult result;
  std::string contentId;
  if (Outcome hashed = blobId(content, contentId); !hashed) return ChangeResult::failed(hashed);
  RemoteCopy found;
  if (Outcome looked = look(noteName, found); !looked) return ChangeResult::failed(looked);
  switch (judgeUpload(expected, contentId, found)) {
    case Verdict::AlreadyDone:
      result.unchanged = true;  // the store holds this very content already
      return result;
    case Verdict::GoAhead:
      return put(noteName, content, found.blobId, expected);
    default:
      return ChangeResult::refusedFor(expected);
  }
}

ChangeResult GitHubStore::put(const std::string& noteName, const std::string& content,
                              const std::string& sha, const Expectation& expected) {
  const std::time_t now = std::time(nullptr);
  std::tm localTime{};
  localtime_r(&now, &localTime);
  const std::string body = pushBody(content, updateMessage(noteName, localTime), sha);
  const HttpResponse response = http_.send(requestFor("PUT", noteUrl(noteName), &body));
  if (!response.transport) return ChangeResult::failed(response.transport);
  // The sha sent is no longer the note's: someone else changed it since. Any other refusal
  // (a 422, a 409 to a creation) is told in GitHub's words.
  if (response.status == 409 && !sha.empty()) return ChangeResult::refusedFor(expected);
  // A repository that the token cannot see (or a mistyped one) answers 404: say which setting.
  if (response.status == 404) {
    if (Outcome there = confirmExists(); !there) return ChangeResult::failed(there);
  }
  if (response.status != 200 && response.status != 201)
    return ChangeResult::failed(failureOf(response));
  return ChangeResult{};
}

ChangeResult GitHubStore::remove(const std::string& noteName, const Expectation& expected) {
  RemoteCopy found;
  if (Outcome looked = look(noteName, found); !looked) return ChangeResult::failed(looked);
  switch (judgeRemoval(expected, found)) {
    case Verdict::AlreadyDone:
      // Nothing to delete, provided that the 404 came from the repository itself.
      return ChangeResult::failed(confirmExists());
    case Verdict::GoAhead:
      return removeVersion(noteName, found.blobId, expected);
    default:
      return ChangeResult::refusedFor(expected);
  }
}

ChangeResult GitHubStore::removeVersion(const std::string& noteName, const std::string& sha,
                                        const Expectation& expected) {
  const std::string body = deleteBody(deleteMessage(noteName), sha);
  const HttpResponse response = http_.send(requestFor("DELETE", noteUrl(noteName), &body));
  if (!response.transport) return ChangeResult::failed(response.transport);
  if (response.status == 409) return ChangeResult::refusedFor(expected);
  if (response.status != 200) return ChangeResult::failed(failureOf(response));
  return ChangeResult{};
}

ChangeResult GitHubStore::rename(const std::string& oldName, const std::string& newName,
                                 const Expectation& expected, const ContentSource& content) {
  std::string bytes;
  if (Outcome read = content(bytes); !read) return ChangeResult::failed(read);
  std::string contentId;
  if (Outcome hashed = blobId(bytes, contentId); !hashed) return ChangeResult::failed(hashed);

  // Every check comes before the first change: the new name is free, and the old note is the
  // version expected (or none, once the repository is known to be there).
  RemoteCopy target;
  if (Outcome looked = look(newName, target); !looked) return ChangeResult::failed(looked);
  if (!target.absent) return ChangeResult::refused(Refusal::TargetExists);
  RemoteCopy source;
  if (Outcome looked = look(oldName, source); !looked) return ChangeResult::failed(looked);
  const Verdict verdict = judgeRemoval(expected, source);
  if (verdict == Verdict::AlreadyDone) {
    if (Outcome there = confirmExists(); !there) return ChangeResult::failed(there);
  } else if (verdict != Verdict::GoAhead) {
    return ChangeResult::refusedFor(expected);
  }

  // The old name goes only once the new one holds the content.
  ChangeResult renamed = put(newName, bytes, "", Expectation::absent());
  if (renamed.outcome && !source.absent) {
    renamed = removeVersion(oldName, source.blobId, expected);
    if (renamed.refusal != Refusal::None) {
      // The old note changed since the look: it stays, and so the copy under the new name goes.
      removeVersion(newName, contentId, Expectation::version(contentId, ""));
    }
  }
  if (renamed.outcome) renamed.writtenBlobId = contentId;
  return renamed;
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
  if (response.status == 404) {
    // The top level of a repository that the token cannot see answers 404 too.
    const Outcome there = confirmExists();
    listing.outcome = there ? failureOf(response) : there;
    return listing;
  }
  if (response.status != 200) {
    listing.outcome = failureOf(response);
    return listing;
  }
  std::optional<DirectoryListing> contents = readNoteListing(response.body);
  if (!contents) {
    listing.outcome = Outcome::failure("unexpected answer");
    return listing;
  }
  listing.notes = std::move(contents->notes);
  // The notes in folders are not in a listing of the top level.
  listing.complete = !contents->holdsFolders;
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

Listing GitHubStore::listAll() {
  const std::optional<std::string> treeUrl = gitHubTreeUrl(apiBase_);
  if (!treeUrl) return list();
  Listing listing;
  readTree(listing, *treeUrl + "?recursive=1", "");
  listing.version.clear();
  listing.complete = listing.outcome.ok;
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
    listing.outcome = failureOf(response);
  } else if (std::optional<DirectoryListing> tree = readTreeListing(response.body); !tree) {
    listing.outcome = Outcome::failure("unexpected answer");
  } else {
    listing.notes = std::move(tree->notes);
    listing.complete = !tree->holdsFolders && !tree->truncated;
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
