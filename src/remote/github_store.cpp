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

Outcome notTheListedContent() {
  return Outcome::failure("the bytes GitHub sent are not those of the note's sha");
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
  // Without the sha and size of the file, nothing could tell whether the bytes are its own.
  if (!object.size || object.sha.empty()) return Outcome::failure("unexpected answer");
  if (*object.size > kMaxNoteBytes) return tooLarge();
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
  // The bytes come outside the file answer: they count only once they hash to the sha that the
  // answer gave, as an archive's entries do (a change in between, or a proxy's own page, does not).
  Digest digest(EVP_sha1());
  const std::string header = blobHeader(*object.size);
  digest.update(header.data(), header.size());
  unsigned long long received = 0;
  for (;;) {
    if (Outcome read = stream.read(chunk); !read) return read;
    if (chunk.empty()) break;
    received += chunk.size();
    if (received > *object.size) return notTheListedContent();
    digest.update(chunk.data(), chunk.size());
    if (!sink(chunk.data(), chunk.size())) return Outcome::failure("stopped");
  }
  std::string id;
  if (Outcome hashed = digest.finish(id); !hashed) return hashed;
  if (received != *object.size || id != object.sha) return notTheListedContent();
  return Outcome::success();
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
  if (Outcome looked = look(noteName, found); !looked) {
    // A PUT without a sha only ever creates a note (GitHub refuses it for a path that holds
    // one), so a note expected absent goes up without the look.
    if (expected.kind != Expectation::Kind::Absent) return ChangeResult::failed(looked);
    return put(noteName, content, "", expected);
  }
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

}  // namespace vesk
