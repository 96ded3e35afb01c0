#include <ctime>

#include "remote/base64.h"
#include "remote/github_wire.h"
#include "remote/http_client.h"
#include "remote/store.h"
#include "settings/app_state.h"

namespace vesk::github {
namespace {

HttpRequest requestFor(const std::string& method, const std::string& url,
                       const std::string* body = nullptr) {
  HttpRequest request;
  request.method = method;
  request.url = url;
  request.headers = {"Authorization: Bearer " + app().settings.GIT_TOKEN,
                     std::string("User-Agent: ") + kGitHubUserAgent};
  if (body != nullptr) {
    request.headers.push_back("Content-Type: application/json");
    request.body = body;
  }
  return request;
}

std::string noteUrl(const std::string& noteName) {
  return gitHubNoteUrl(app().settings.GIT_API, noteName);
}

// The sha of the note's current version: empty when the store has none (or did not say).
struct ShaLookup {
  Outcome outcome;
  long status = 0;
  std::string sha;
  bool answerRead = false;  // a 200 whose body was a file object
};

ShaLookup lookUpSha(const std::string& noteName) {
  ShaLookup lookup;
  const HttpResponse response = httpSend(requestFor("GET", noteUrl(noteName)));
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

bool found(const ShaLookup& lookup) { return lookup.outcome && lookup.status == 200; }

// Whether the store holds something else than what the upload was told to expect.
bool movedOn(const ShaLookup& lookup, const UploadCondition& condition) {
  switch (condition.kind) {
    case UploadCondition::Kind::Anything:
      return false;
    case UploadCondition::Kind::Absent:
      return found(lookup);
    case UploadCondition::Kind::Version:
      // A lookup without a readable answer says nothing; GitHub checks the sha sent with the
      // PUT then.
      if (lookup.outcome && lookup.status == 404) return true;
      return lookup.answerRead && lookup.sha != condition.blobId;
  }
  return false;
}

}  // namespace

FetchResult fetch(const std::string& noteName, const ByteSink& sink) {
  FetchResult result;
  HttpResponse response = httpSend(requestFor("GET", noteUrl(noteName)));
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

UploadResult upload(const std::string& noteName, const std::string& content,
                    const UploadCondition& condition) {
  UploadResult result;
  const ShaLookup lookup = lookUpSha(noteName);
  if (movedOn(lookup, condition)) {
    result.storeMovedOn = true;
    result.outcome = Outcome::failure("it changed in the remote store meanwhile");
    return result;
  }
  std::string sha = lookup.sha;
  if (!lookup.answerRead && condition.kind == UploadCondition::Kind::Version) {
    sha = condition.blobId;
  }
  const std::time_t now = std::time(nullptr);
  std::tm localTime{};
  localtime_r(&now, &localTime);
  const std::string body = pushBody(content, updateMessage(noteName, localTime), sha);
  const HttpResponse response = httpSend(requestFor("PUT", noteUrl(noteName), &body));
  if (!response.transport) {
    result.outcome = response.transport;
  } else if (response.status == 409) {
    // The sha sent is no longer the note's: someone else changed it since.
    result.storeMovedOn = true;
    result.outcome = Outcome::failure("it changed in the remote store meanwhile");
  } else if (response.status != 200 && response.status != 201) {
    result.outcome = statusFailure(response.status);
  }
  return result;
}

Outcome remove(const std::string& noteName) {
  const ShaLookup lookup = lookUpSha(noteName);
  if (!lookup.outcome) return lookup.outcome;
  if (lookup.status == 404) return Outcome::success();  // nothing to delete
  if (lookup.status != 200) return statusFailure(lookup.status);
  const std::string body = deleteBody(deleteMessage(noteName), lookup.sha);
  const HttpResponse response = httpSend(requestFor("DELETE", noteUrl(noteName), &body));
  if (!response.transport) return response.transport;
  if (response.status != 200) return statusFailure(response.status);
  return Outcome::success();
}

Outcome rename(const std::string& oldName, const std::string& newName,
               const ContentSource& content) {
  // The old name goes only once the new one holds the content.
  std::string bytes;
  if (Outcome read = content(bytes); !read) return read;
  if (UploadResult pushed = upload(newName, bytes, UploadCondition{}); !pushed.outcome) {
    return pushed.outcome;
  }
  return remove(oldName);
}

Listing list() {
  Listing listing;
  const std::string& apiBase = app().settings.GIT_API;
  const HttpResponse response = httpSend(requestFor("GET", apiBase));
  if (!response.transport) {
    listing.outcome = response.transport;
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
  if (contents->entryCount < kContentsListingLimit) return listing;

  // The contents API stops at 1,000 entries; the tree of the top level has them all.
  const std::optional<std::string> treeUrl = gitHubTreeUrl(apiBase);
  if (!treeUrl) {
    listing.outcome = Outcome::failure(
        "the folder holds 1,000 entries or more, and GIT_API does not end in /contents");
    return listing;
  }
  const HttpResponse treeResponse = httpSend(requestFor("GET", *treeUrl));
  if (!treeResponse.transport) {
    listing.outcome = treeResponse.transport;
  } else if (treeResponse.status != 200) {
    listing.outcome = statusFailure(treeResponse.status);
  } else if (std::optional<DirectoryListing> tree = readTreeListing(treeResponse.body); !tree) {
    listing.outcome = Outcome::failure("unexpected answer");
  } else {
    listing.notes = std::move(tree->notes);
    if (tree->truncated) listing.outcome = Outcome::failure("the listing is incomplete");
  }
  return listing;
}

}  // namespace vesk::github
