#include "remote/webdav_store.h"

#include <deque>
#include <memory>
#include <set>

#include "common/digest.h"
#include "common/interrupt.h"
#include "common/text.h"
#include "crypto/crypto_primitives.h"
#include "remote/key_look.h"
#include "remote/propfind_parser.h"
#include "remote/webdav_wire.h"
#include "settings/app_state.h"

namespace vesk {
namespace {

// A walk of the folder one level at a time stops after this many collections, or this deep.
constexpr std::size_t kMaxWalkedCollections = 100000;
constexpr int kMaxWalkDepth = 128;

// The random part of a file's own upload name, before it is moved to its name.
constexpr std::size_t kUploadNameBytes = 8;
// How long a created file is left to settle before it is read back.
constexpr double kSettleSeconds = 1;

// One PROPFIND of the folder, its entries read as they arrive.
struct PropfindAnswer {
  HttpResponse response;
  std::vector<PropfindEntry> entries;
  Outcome outcome;  // failure: not a listing, or one that broke off (the entries read stay)
};

// `failureOf` words an answer of another status than 207.
PropfindAnswer propfind(HttpClient& http, HttpRequest request, const char* depth,
                        const std::function<Outcome(long)>& failureOf) {
  PropfindAnswer answer;
  request.headers = {std::string("Depth: ") + depth};
  PropfindParser parser;
  auto feed = [&](long status, const char* data, std::size_t size) {
    if (status == 207) parser.feed(data, size);  // an error page is read and dropped
    return true;
  };
  answer.response = http.send(request, feed);
  parser.finish();
  const HttpResponse& response = answer.response;
  if (response.transport && response.status != 207) {
    answer.outcome = failureOf(response.status);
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

}  // namespace

class WebDavStore::ListingBuilder {
 public:
  ListingBuilder(WebDavStore& store, Listing& listing)
      : store_(store), listing_(listing), rootPath_(decodedUrlPath(store.rootUrl_)) {}

  // Adds the notes among the entries; collections are no notes, whatever their names.
  void addNotes(const std::vector<PropfindEntry>& entries) {
    for (const PropfindEntry& entry : entries) {
      if (!entry.isCollection) addNote(entry);
    }
  }

  void addNote(const PropfindEntry& entry) {
    std::optional<std::string> name = noteNameFromHref(entry.href, rootPath_, store_.folder_);
    if (name) listing_.notes.push_back(ListedNote{std::move(*name), "", trimmedEtag(entry.etag)});
  }

  // Lists one collection with Depth 1 and every collection below it, each as soon as the
  // listing names it, so notes come in the order a whole-tree listing gives them.
  bool walk(const std::string& url, const std::string& decodedPath, int depth) {
    if (++walked_ > kMaxWalkedCollections || depth > kMaxWalkDepth) {
      listing_.outcome = Outcome::failure("the listing is too large");
      listing_.complete = false;
      return false;
    }
    const PropfindAnswer answer =
        propfind(store_.http_, store_.requestFor("PROPFIND", url), "1",
                 [this](long status) { return store_.statusFailureOf(status); });
    if (depth == 0 && answer.response.transport && answer.response.status == 404) {
      store_.folderMissing(listing_);
      return true;
    }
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
      const std::optional<std::string> childUrl = collectionUrl(entry.href, store_.rootUrl_);
      if (!childUrl) {
        // A folder that cannot be asked for (named on another origin): its notes are not in
        // the listing, which so tells nothing of notes gone from it.
        listing_.complete = false;
        continue;
      }
      if (!walk(*childUrl, *path, depth + 1)) return false;
    }
    if (!answer.outcome) {
      listing_.outcome = answer.outcome;
      listing_.complete = false;
      return false;
    }
    return true;
  }

 private:
  WebDavStore& store_;
  Listing& listing_;
  std::string rootPath_;
  std::set<std::string> visited_;
  std::size_t walked_ = 0;
};

WebDavStore::WebDavStore(std::string rootUrl, std::string folder, std::string user,
                         std::string password, ConditionSupport& conditions, WaitNotice onWait)
    : rootUrl_(std::move(rootUrl)),
      folder_(std::move(folder)),
      user_(std::move(user)),
      password_(std::move(password)),
      http_(std::move(onWait)),
      conditions_(conditions) {}

std::string WebDavStore::noteUrl(const std::string& name) const {
  return webDavNoteUrl(rootUrl_, folder_, name);
}

HttpRequest WebDavStore::requestFor(const std::string& method, const std::string& url) const {
  HttpRequest request;
  request.method = method;
  request.url = url;
  request.basicAuth = true;
  request.user = user_;
  request.password = password_;
  return request;
}

Outcome WebDavStore::statusFailureOf(long status) const {
  Outcome failure = statusFailure(status);
  if (status == 401) {
    failure.reason += ": check vesk_USER and " + app().secretSetting + " in " + app().configPath;
  }
  return failure;
}

bool WebDavStore::isHtmlPage(const HttpResponse& response) {
  const std::string type = response.header("Content-Type").value_or("");
  return startsWith(type, "text/html");
}

// A sign-in or portal page answered in the note's place.
Outcome WebDavStore::htmlPageFailure() {
  return Outcome::failure("unexpected answer: an HTML page");
}

Outcome WebDavStore::confirmExists() {
  HttpRequest request = requestFor("PROPFIND", webDavListingUrl(rootUrl_, folder_));
  request.headers = {"Depth: 0"};
  const HttpResponse response = http_.send(request);
  if (!response.transport) return response.transport;
  if (response.status == 207) return Outcome::success();
  if (response.status == 404) {
    return Outcome::failure(
        "the remote store answers 404 for the folder itself; check vesk_URL and vesk_PATH in " +
        app().configPath);
  }
  return statusFailureOf(response.status);
}

Outcome WebDavStore::confirmRootExists() {
  HttpRequest request = requestFor("PROPFIND", webDavListingUrl(rootUrl_, ""));
  request.headers = {"Depth: 0"};
  const HttpResponse response = http_.send(request);
  if (!response.transport) return response.transport;
  // A root that does not let itself be listed (403) is there all the same.
  if (response.status == 207 || response.status == 403) return Outcome::success();
  if (response.status == 401) return statusFailureOf(response.status);
  return Outcome::failure("vesk_URL answers " + std::to_string(response.status) +
                          "; check vesk_URL in " + app().configPath);
}

void WebDavStore::folderMissing(Listing& listing) {
  // No notes folder yet (a new account): an empty store, which the first upload fills.
  if (Outcome root = confirmRootExists(); !root) {
    listing.outcome = root;
    return;
  }
  listing.folderMissing = true;
}

long WebDavStore::makeCollection(const std::string& url) {
  const HttpResponse made = http_.send(requestFor("MKCOL", url));
  // Some servers (nginx) want a collection's URL to end in "/" and refuse it otherwise with 409.
  if (made.transport && made.status == 409 && !endsWith(url, "/")) {
    return http_.send(requestFor("MKCOL", url + "/")).status;
  }
  return made.transport ? made.status : 0;
}

void WebDavStore::makeCollections(const std::string& directory, bool withFolder) {
  if (!withFolder) {
    if (directory == ".") return;
    // Most often the folder exists (405) or only its last level is new. The answers hardly
    // matter: the change's own answer tells whether the note went up.
    const long status = makeCollection(noteUrl(directory));
    if ((status >= 200 && status < 300) || status == 405) return;
    if (pathElements(directory).size() < 2) return;
  }
  // A missing parent (409): every level from the top down, the notes folder's own first.
  if (withFolder && !madeNotesFolder_) {
    madeNotesFolder_ = true;
    std::string path;
    for (std::string_view level : pathElements(folder_)) {
      if (level.empty()) continue;
      if (!path.empty()) path += '/';
      path += level;
      http_.send(requestFor("MKCOL", webDavNoteUrl(rootUrl_, "", path) + "/"));
    }
  }
  if (directory == ".") return;
  std::string below;
  for (std::string_view level : pathElements(directory)) {
    if (level.empty()) continue;
    if (!below.empty()) below += '/';
    below += level;
    http_.send(requestFor("MKCOL", noteUrl(below) + "/"));
  }
}

namespace {

// What a note's GET answered; `stoppedBySink` when the sink refused more.
FetchResult fetchResultOf(const HttpResponse& response, bool stoppedBySink) {
  FetchResult result;
  if (!response.transport) {
    result.outcome = stoppedBySink ? Outcome::failure("stopped") : response.transport;
  } else if (response.status == 404) {
    result.notFound = true;
  } else if (response.status != 200) {
    result.outcome = statusFailure(response.status);
  } else {
    result.etag = trimmedEtag(response.header("ETag").value_or(""));
  }
  return result;
}

// The note's bytes to `sink`, an error page of another status read and dropped.
BodySink noteBody(ByteSink sink, bool& stoppedBySink) {
  return [sink = std::move(sink), &stoppedBySink](long status, const char* data, std::size_t size) {
    if (status != 200) return true;
    if (!sink(data, size)) {
      stoppedBySink = true;
      return false;
    }
    return true;
  };
}

}  // namespace

HttpRequest WebDavStore::noteRequest(const std::string& noteName) const {
  HttpRequest request = requestFor("GET", noteUrl(noteName));
  request.acceptCompressed = false;  // the ETag kept must be the one a change is checked against
  request.followRedirects = false;
  return request;
}

FetchResult WebDavStore::fetch(const std::string& noteName, const ByteSink& sink) {
  bool stoppedBySink = false;
  const HttpResponse response = http_.send(noteRequest(noteName), noteBody(sink, stoppedBySink));
  return checkedFetch(response, stoppedBySink);
}

FetchResult WebDavStore::checkedFetch(const HttpResponse& response, bool stoppedBySink) const {
  FetchResult result = fetchResultOf(response, stoppedBySink);
  if (result.outcome && !result.notFound && isHtmlPage(response)) {
    result.outcome = htmlPageFailure();  // what went to the sink is dropped with the download
  } else if (!result.outcome && response.transport) {
    result.outcome = statusFailureOf(response.status);
  }
  return result;
}

void WebDavStore::carryLook(KeyLook* look) {
  // The look carried before, if any, is settled first: the client never holds one that is gone.
  http_.carry(nullptr);
  carried_.reset();
  if (look == nullptr) return;
  auto stopped = std::make_shared<bool>(false);
  // The flag the body's sink sets lives as long as either of them.
  BodySink body = [kept = noteBody(look->sink(), *stopped), stopped](long status, const char* data,
                                                                     std::size_t size) {
    return kept(status, data, size);
  };
  carried_ = std::make_unique<CarriedKeyLook>(
      *look, BatchRequest{noteRequest(look->fileName()), std::move(body)},
      [this, stopped](HttpResponse response) { return checkedFetch(response, *stopped); });
  http_.carry(carried_.get());
}

void WebDavStore::fetchMany(const std::vector<ListedNote>& notes,
                            const std::function<ByteSink(std::size_t)>& sinkFor,
                            const std::function<bool(std::size_t)>& mayStart,
                            const std::function<void(std::size_t, FetchResult)>& done) {
  std::deque<bool> stopped(notes.size(), false);  // stable references, unlike vector<bool>
  auto make = [&](std::size_t i) {
    return BatchRequest{noteRequest(notes[i].name), noteBody(sinkFor(i), stopped[i])};
  };
  http_.sendBatch(notes.size(), make, mayStart,
                  [&](std::size_t i, HttpResponse response) -> std::optional<BatchRequest> {
                    done(i, checkedFetch(response, stopped[i]));
                    return std::nullopt;
                  });
}

Listing WebDavStore::list() {
  Listing listing;
  const std::string url = webDavListingUrl(rootUrl_, folder_);
  ListingBuilder builder(*this, listing);
  const PropfindAnswer answer = propfind(http_, requestFor("PROPFIND", url), "infinity",
                                         [this](long status) { return statusFailureOf(status); });
  if (answer.response.transport && answer.response.status == 404) {
    folderMissing(listing);
    return listing;
  }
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
  listing.complete = answer.outcome.ok;
  return listing;
}

ChangeResult WebDavStore::createOnce(const std::string& fileName, const std::string& content) {
  std::string random;
  if (Outcome drawn = randomBytes(kUploadNameBytes, random); !drawn) {
    return ChangeResult::failed(drawn);
  }
  const std::string uploadName =
      fileName + ".new-" +
      lowerHex(reinterpret_cast<const unsigned char*>(random.data()), random.size());
  std::string contentId;
  if (Outcome hashed = blobId(content, contentId); !hashed) return ChangeResult::failed(hashed);
  const ChangeResult uploaded = upload(uploadName, content, Expectation::absent());
  if (!uploaded.outcome) return uploaded;
  const Expectation sent = Expectation::version(contentId, uploaded.etag);
  ChangeResult moved = rename(uploadName, fileName, sent, [&content](std::string& bytes) {
    bytes = content;
    return Outcome::success();
  });
  if (!moved.outcome) {
    remove(uploadName, sent);
    return moved;
  }
  // A server may check Overwrite: F and move as two steps: a second MOVE that passed its check
  // beside this one then lands on top of it within moments. Waiting that long lets the caller's
  // read back see the file that stays.
  pauseUnlessStopped(kSettleSeconds);
  return moved;
}

}  // namespace vesk
