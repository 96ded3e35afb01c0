/*
 * Carries single notes between local files and a GitHub repository, with the URL and token read
 * from the app's settings for each request. Reading goes through fetch, which turns an answer into
 * bytes or a reason; pull then stores those bytes locally. Writing and deleting take two requests
 * in a fixed order: lookUpSha first, then a PUT or DELETE that names the version found. A rename
 * is built from these, an upload under the new name followed by a removal of the old one.
 */
#include <ctime>

#include "common/files.h"
#include "notes/note_names.h"
#include "notes/trash.h"
#include "remote/base64.h"
#include "remote/engines.h"
#include "remote/github_wire.h"
#include "remote/http_client.h"
#include "settings/app_state.h"

namespace vesk::github {
namespace {

// The request keeps the pointer `body` rather than the text, so the caller's string must outlive
// the send; upload and remove hold it in a local until httpSend returns. Null means a request
// without a body or content type.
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

Outcome statusFailure(long status) { return Outcome::failure("HTTP " + std::to_string(status)); }

// A note's current remote content, decoded; or why not.
struct RemoteFile {
  // Left at its default, success, unless a step of fetch fails.
  Outcome outcome;
  bool notFound = false;  // the store answered 404
  std::string bytes;
  bool empty = false;  // 200 with empty content: an empty file
};

RemoteFile fetch(const std::string& noteName) {
  RemoteFile file;
  const HttpResponse response = httpSend(requestFor("GET", noteUrl(noteName)));
  if (!response.transport) {
    file.outcome = response.transport;
    return file;
  }
  // Set before the status check below, so a 404 comes back as both notFound and a failed outcome.
  // Callers that treat a missing note differently must look at notFound as well.
  file.notFound = response.status == 404;
  if (response.status != 200) {
    file.outcome = statusFailure(response.status);
    return file;
  }
  const std::optional<FileObject> object = readFileObject(response.body);
  if (!object) {
    file.outcome = Outcome::failure("unexpected answer");
    return file;
  }
  if (object->content.empty()) {
    // Files over 1 MB come without their content.
    if (object->encoding == "none") file.outcome = Outcome::failure("too large for the contents API");
    // Set for a file too large as well, beside its failed outcome, so `empty` means an empty file
    // only once the outcome is known to be good.
    file.empty = true;
    return file;
  }
  std::optional<std::string> decoded = decodeBase64(object->content);
  if (!decoded) {
    file.outcome = Outcome::failure("invalid content");
    return file;
  }
  file.bytes = std::move(*decoded);
  return file;
}

// The sha of the note's current version: empty when the store has none (or did not say).
struct ShaLookup {
  Outcome outcome;
  long status = 0;
  std::string sha;
};

// A 404 is no failure here: the outcome covers the transport alone, and callers judge the status
// themselves.
ShaLookup lookUpSha(const std::string& noteName) {
  ShaLookup lookup;
  const HttpResponse response = httpSend(requestFor("GET", noteUrl(noteName)));
  lookup.outcome = response.transport;
  lookup.status = response.status;
  if (response.transport && response.status == 200) {
    if (std::optional<FileObject> object = readFileObject(response.body)) lookup.sha = object->sha;
  }
  return lookup;
}

Outcome upload(const std::string& noteName, std::string content) {
  const ShaLookup lookup = lookUpSha(noteName);
  const std::time_t now = std::time(nullptr);
  std::tm localTime{};
  localtime_r(&now, &localTime);
  // GitHub takes a PUT over an existing file only with the sha of the version it replaces, hence
  // the lookup first.
  const std::string body = pushBody(content, updateMessage(noteName, localTime), lookup.sha);
  // The body is built by now, so the note's own bytes need not stay in memory during the transfer.
  content.clear();
  content.shrink_to_fit();
  const HttpResponse response = httpSend(requestFor("PUT", noteUrl(noteName), &body));
  if (!response.transport) return response.transport;
  // GitHub answers 201 when the PUT created the file and 200 when it updated one.
  if (response.status != 200 && response.status != 201) return statusFailure(response.status);
  return Outcome::success();
}

}  // namespace

PullResult pull(const std::string& noteName) {
  PullResult result;
  const RemoteFile file = fetch(noteName);
  // Tested before the outcome, which a 404 has set to failed too: a note gone from the store moves
  // the local copy to the trash instead of reporting an error.
  if (file.notFound) {
    result.outcome = moveToTrash(noteName, result.trashedTo);
    return result;
  }
  // An empty remote file ends here with success and leaves the local copy as it is.
  if (!file.outcome || file.empty) {
    result.outcome = file.outcome;
    return result;
  }
  const std::string localPath = localPathOf(noteName);
  ReplacementFile local(localPath, 0644);
  // Commit runs only after a complete write; otherwise status() supplies the reason.
  Outcome written = local.write(file.bytes.data(), file.bytes.size()) ? local.commit(/*flushToDisk=*/false)
                                                                       : local.status();
  if (!written) result.outcome = Outcome::failure("could not write " + localPath + ": " + written.reason);
  return result;
}

Outcome push(const std::string& noteName, std::string content) {
  return upload(noteName, std::move(content));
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

Outcome rename(const std::string& oldName, const std::string& newName) {
  // The content comes from the local file, or from the store when there is no readable local
  // copy; the old name goes only once the new one holds the content.
  std::string content;
  if (!readWholeFile(localPathOf(oldName), content)) {
    RemoteFile file = fetch(oldName);
    if (!file.outcome) {
      if (file.notFound) return Outcome::failure("no local copy and not in the remote store");
      return file.outcome;
    }
    content = std::move(file.bytes);
  }
  // If this upload fails, the old name is untouched. If the removal after it fails, the store
  // holds the note under both names and the caller gets the removal's failure.
  if (Outcome pushed = upload(newName, std::move(content)); !pushed) return pushed;
  return remove(oldName);
}

Listing list() {
  Listing listing;
  const HttpResponse response = httpSend(requestFor("GET", app().settings.GIT_API));
  if (!response.transport) {
    listing.outcome = response.transport;
  } else if (response.status != 200) {
    listing.outcome = statusFailure(response.status);
  } else if (std::optional<std::vector<std::string>> names = readNoteListing(response.body)) {
    listing.names = std::move(*names);
  } else {
    listing.outcome = Outcome::failure("unexpected answer");
  }
  return listing;
}

}  // namespace vesk::github
