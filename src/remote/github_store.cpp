#include <ctime>
#include <functional>

#include "common/files.h"
#include "notes/note_names.h"
#include "notes/trash.h"
#include "remote/engines.h"
#include "remote/github_wire.h"
#include "remote/http_client.h"
#include "remote/response_spool.h"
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

// GETs a note's file object, its content decoded into `target` (or not kept when null). A large
// answer (a large note) is stored in a temporary file while it arrives, then read from there.
struct FileAnswer {
  HttpResponse response;
  std::optional<StreamedFileObject> object;  // read on status 200
};

FileAnswer getFileObject(const std::string& noteName, const ContentTarget* target) {
  FileAnswer answer;
  ResponseSpool spool;
  auto sink = [&](long, const char* data, std::size_t size) { return spool.append(data, size); };
  answer.response = httpSend(requestFor("GET", noteUrl(noteName)), sink);
  if (!spool.error().empty()) answer.response.transport = Outcome::failure(spool.error());
  if (answer.response.transport && answer.response.status == 200) {
    answer.object = spool.inFile() ? readFileObject(spool.rewoundFile(), target)
                                   : readFileObject(spool.text(), target);
  }
  return answer;
}

// What became of fetching a note's remote content.
struct Fetched {
  Outcome outcome;
  bool notFound = false;  // the store answered 404
  bool empty = false;     // 200 with empty content: an empty file, nothing was written
};

// Fetches a note, its decoded bytes going to `target` piece by piece, so that a large note is
// never held whole next to its base64 text.
Fetched fetch(const std::string& noteName, const ContentTarget& target) {
  Fetched fetched;
  const FileAnswer answer = getFileObject(noteName, &target);
  const HttpResponse& response = answer.response;
  if (!response.transport) {
    fetched.outcome = response.transport;
  } else if (response.status != 200) {
    fetched.notFound = response.status == 404;
    fetched.outcome = statusFailure(response.status);
  } else if (!answer.object) {
    fetched.outcome = Outcome::failure("unexpected answer");
  } else if (answer.object->contentEmpty) {
    // Files over 1 MB come without their content.
    if (answer.object->encoding == "none") {
      fetched.outcome = Outcome::failure("too large for the contents API");
    }
    fetched.empty = true;
  } else if (!answer.object->contentValid) {
    fetched.outcome = Outcome::failure("invalid content");
  }
  return fetched;
}

// The sha of the note's current version: empty when the store has none (or did not say).
struct ShaLookup {
  Outcome outcome;
  long status = 0;
  std::string sha;
};

ShaLookup lookUpSha(const std::string& noteName) {
  ShaLookup lookup;
  const FileAnswer answer = getFileObject(noteName, nullptr);
  lookup.outcome = answer.response.transport;
  lookup.status = answer.response.status;
  if (answer.object) lookup.sha = answer.object->sha;
  return lookup;
}

}  // namespace

PullResult pull(const std::string& noteName) {
  PullResult result;
  const std::string localPath = localPathOf(noteName);
  ReplacementFile local(localPath, 0644);
  const ContentTarget target{
      [&local]() { local.restart(); },
      [&local](const char* data, std::size_t size) { return local.write(data, size); }};
  const Fetched fetched = fetch(noteName, target);
  if (fetched.notFound) {
    result.outcome = moveToTrash(noteName, result.trashedTo);
  } else if (!local.status()) {
    result.outcome =
        Outcome::failure("could not write " + localPath + ": " + local.status().reason);
  } else if (!fetched.outcome || fetched.empty) {
    result.outcome = fetched.outcome;
  } else if (Outcome committed = local.commit(/*flushToDisk=*/false); !committed) {
    result.outcome = Outcome::failure("could not write " + localPath + ": " + committed.reason);
  }
  return result;
}

Outcome push(const std::string& noteName, const ContentSource& readContent) {
  const ShaLookup lookup = lookUpSha(noteName);
  std::string content;
  if (Outcome read = readContent(content); !read) return read;
  const std::time_t now = std::time(nullptr);
  std::tm localTime{};
  localtime_r(&now, &localTime);
  const std::string body = pushBody(content, updateMessage(noteName, localTime), lookup.sha);
  content.clear();
  content.shrink_to_fit();
  const HttpResponse response = httpSend(requestFor("PUT", noteUrl(noteName), &body));
  if (!response.transport) return response.transport;
  if (response.status != 200 && response.status != 201) return statusFailure(response.status);
  return Outcome::success();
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
    const ContentTarget target{[&content]() { content.clear(); },
                               [&content](const char* data, std::size_t size) {
                                 content.append(data, size);
                                 return true;
                               }};
    const Fetched fetched = fetch(oldName, target);
    if (fetched.notFound) return Outcome::failure("no local copy and not in the remote store");
    if (!fetched.outcome) return fetched.outcome;
  }
  auto giveContent = [&content](std::string& target) {
    target = std::move(content);
    return Outcome::success();
  };
  if (Outcome pushed = push(newName, giveContent); !pushed) return pushed;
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
