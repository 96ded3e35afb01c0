#include <set>

#include "common/text.h"
#include "remote/http_client.h"
#include "remote/propfind_parser.h"
#include "remote/store.h"
#include "remote/webdav_wire.h"
#include "settings/app_state.h"

namespace vesk::webdav {
namespace {

// A walk of the folder one level at a time stops after this many collections, or this deep.
constexpr std::size_t kMaxWalkedCollections = 100000;
constexpr int kMaxWalkDepth = 128;

std::string noteUrl(const std::string& name) {
  return webDavNoteUrl(app().settings.vesk_URL, app().settings.vesk_PATH, name);
}

HttpRequest requestFor(const std::string& method, const std::string& url) {
  HttpRequest request;
  request.method = method;
  request.url = url;
  request.basicAuth = true;
  request.user = app().settings.vesk_USER;
  request.password = app().settings.vesk_PASS;
  return request;
}

// Success for a request whose answer must be 2xx.
Outcome expectSuccess(const HttpResponse& response) {
  if (!response.transport) return response.transport;
  if (response.status < 200 || response.status > 299) return statusFailure(response.status);
  return Outcome::success();
}

std::string trimmedTag(std::string_view tag) {
  while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t' || tag.front() == '\n' ||
                          tag.front() == '\r')) {
    tag.remove_prefix(1);
  }
  while (!tag.empty() &&
         (tag.back() == ' ' || tag.back() == '\t' || tag.back() == '\n' || tag.back() == '\r')) {
    tag.remove_suffix(1);
  }
  return std::string(tag);
}

// One PROPFIND of the folder, its entries read as they arrive.
struct PropfindAnswer {
  HttpResponse response;
  std::vector<PropfindEntry> entries;
  Outcome outcome;  // failure: not a listing, or one that broke off (the entries read stay)
};

PropfindAnswer propfind(const std::string& url, const char* depth) {
  PropfindAnswer answer;
  HttpRequest request = requestFor("PROPFIND", url);
  request.headers = {std::string("Depth: ") + depth};
  PropfindParser parser;
  auto feed = [&](long status, const char* data, std::size_t size) {
    if (status == 207) parser.feed(data, size);  // an error page is read and dropped
    return true;
  };
  answer.response = httpSend(request, feed);
  parser.finish();
  const HttpResponse& response = answer.response;
  if (response.transport && response.status != 207) {
    answer.outcome = statusFailure(response.status);
    return answer;
  }
  if (!parser.isMultistatus()) {
    answer.outcome =
        response.transport ? Outcome::failure("unexpected answer") : response.transport;
    return answer;
  }
  answer.entries = parser.entries();
  if (!response.transport) {
    answer.outcome = response.transport;
  } else if (!parser.complete()) {
    answer.outcome = Outcome::failure("the listing broke off");
  }
  return answer;
}

class ListingBuilder {
 public:
  explicit ListingBuilder(Listing& listing)
      : listing_(listing), rootPath_(decodedUrlPath(app().settings.vesk_URL)) {}

  // Adds the notes among the entries; collections are no notes, whatever their names.
  void addNotes(const std::vector<PropfindEntry>& entries) {
    for (const PropfindEntry& entry : entries) {
      if (!entry.isCollection) addNote(entry);
    }
  }

  void addNote(const PropfindEntry& entry) {
    std::optional<std::string> name =
        noteNameFromHref(entry.href, rootPath_, app().settings.vesk_PATH);
    if (name) listing_.notes.push_back(ListedNote{std::move(*name), "", trimmedTag(entry.etag)});
  }

  // Lists one collection with Depth 1 and every collection below it, each as soon as the
  // listing names it, so notes come in the order a whole-tree listing gives them.
  bool walk(const std::string& url, const std::string& decodedPath, int depth) {
    if (++walked_ > kMaxWalkedCollections || depth > kMaxWalkDepth) {
      listing_.outcome = Outcome::failure("the listing is too large");
      return false;
    }
    const PropfindAnswer answer = propfind(url, "1");
    for (const PropfindEntry& entry : answer.entries) {
      if (!entry.isCollection) {
        addNote(entry);
        continue;
      }
      const std::optional<std::string> path = decodedHrefPath(entry.href);
      // Only collections below this one: the collection itself is in its own listing, and a
      // server must not lead the walk in circles.
      const std::string below = decodedPath == "/" ? "/" : decodedPath + "/";
      if (!path || *path == decodedPath || !startsWith(*path, below) ||
          !visited_.insert(*path).second) {
        continue;
      }
      const std::optional<std::string> childUrl =
          collectionUrl(entry.href, app().settings.vesk_URL);
      if (childUrl && !walk(*childUrl, *path, depth + 1)) return false;
    }
    if (!answer.outcome) {
      listing_.outcome = answer.outcome;
      return false;
    }
    return true;
  }

 private:
  Listing& listing_;
  std::string rootPath_;
  std::set<std::string> visited_;
  std::size_t walked_ = 0;
};

}  // namespace

FetchResult fetch(const std::string& noteName, const ByteSink& sink) {
  FetchResult result;
  bool stoppedBySink = false;
  auto feed = [&](long status, const char* data, std::size_t size) {
    if (status != 200) return true;  // an error page: read and dropped
    if (!sink(data, size)) {
      stoppedBySink = true;
      return false;
    }
    return true;
  };
  const HttpResponse response = httpSend(requestFor("GET", noteUrl(noteName)), feed);
  if (!response.transport) {
    result.outcome = stoppedBySink ? Outcome::failure("stopped") : response.transport;
  } else if (response.status == 404) {
    result.notFound = true;
  } else if (response.status != 200) {
    result.outcome = statusFailure(response.status);
  } else {
    result.etag = trimmedTag(response.header("ETag").value_or(""));
  }
  return result;
}

UploadResult upload(const std::string& noteName, const std::string& content,
                    const UploadCondition& condition) {
  UploadResult result;
  const std::string directory = directoryPart(noteName);
  if (directory != ".") {
    // The answer hardly matters: the collection may well exist already. Some servers (nginx)
    // want a collection's URL to end in "/" and refuse it otherwise with 409.
    const std::string collection = noteUrl(directory);
    const HttpResponse made = httpSend(requestFor("MKCOL", collection));
    if (made.transport && made.status == 409 && !endsWith(collection, "/")) {
      httpSend(requestFor("MKCOL", collection + "/"));
    }
  }
  HttpRequest request = requestFor("PUT", noteUrl(noteName));
  request.body = &content;
  if (condition.kind == UploadCondition::Kind::Absent) {
    request.headers.push_back("If-None-Match: *");
  } else if (condition.kind == UploadCondition::Kind::Version && !condition.etag.empty()) {
    request.headers.push_back("If-Match: " + condition.etag);
  }
  const HttpResponse response = httpSend(request);
  if (response.transport && response.status == 412) {
    result.storeMovedOn = true;
    result.outcome = Outcome::failure("it changed in the remote store meanwhile");
    return result;
  }
  result.outcome = expectSuccess(response);
  if (result.outcome) result.etag = trimmedTag(response.header("ETag").value_or(""));
  return result;
}

Outcome remove(const std::string& noteName) {
  const HttpResponse response = httpSend(requestFor("DELETE", noteUrl(noteName)));
  if (response.transport && response.status == 404) return Outcome::success();
  return expectSuccess(response);
}

Outcome rename(const std::string& oldName, const std::string& newName) {
  HttpRequest request = requestFor("MOVE", noteUrl(oldName));
  request.headers = {"Destination: " + noteUrl(newName), "Overwrite: F"};
  return expectSuccess(httpSend(request));
}

Listing list() {
  Listing listing;
  const Settings& settings = app().settings;
  const std::string url = webDavListingUrl(settings.vesk_URL, settings.vesk_PATH);
  ListingBuilder builder(listing);
  const PropfindAnswer answer = propfind(url, "infinity");
  if (answer.response.transport && answer.response.status == 403) {
    // Servers may refuse a listing of the whole tree; then the tree is walked level by level.
    const std::optional<std::string> path = decodedHrefPath(url);
    if (!path) {
      listing.outcome = statusFailure(403);
      return listing;
    }
    builder.walk(url, *path, 0);
    return listing;
  }
  // A document that broke off still gives the notes whose entries were read whole.
  builder.addNotes(answer.entries);
  listing.outcome = answer.outcome;
  return listing;
}

}  // namespace vesk::webdav
