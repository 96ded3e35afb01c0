#include "remote/webdav_store.h"

#include <deque>
#include <set>

#include "common/digest.h"
#include "common/text.h"
#include "remote/propfind_parser.h"
#include "remote/webdav_wire.h"

namespace vesk {
namespace {

// A walk of the folder one level at a time stops after this many collections, or this deep.
constexpr std::size_t kMaxWalkedCollections = 100000;
constexpr int kMaxWalkDepth = 128;

// Success for a request whose answer must be 2xx.
Outcome expectSuccess(const HttpResponse& response) {
  if (!response.transport) return response.transport;
  if (response.status < 200 || response.status > 299) return statusFailure(response.status);
  return Outcome::success();
}

ChangeResult failedWith(Outcome why) {
  ChangeResult result;
  result.outcome = std::move(why);
  return result;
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

PropfindAnswer propfind(HttpClient& http, HttpRequest request, const char* depth) {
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

}  // namespace

// The condition header a request that changes a note carries.
struct WebDavStore::Precondition {
  enum class Kind { None, Absent, Match };
  Kind kind = Kind::None;
  std::string etag;

  // If-Match with a strong ETag other than one that failed already; none otherwise.
  static Precondition matching(const std::string& etag, const std::string& failed = "") {
    if (!isStrongEtag(etag) || etag == failed) return {};
    return {Kind::Match, etag};
  }
};

// The store's copy of a note now, read to compare it by content.
struct WebDavStore::Current {
  Outcome outcome;
  bool absent = false;
  std::string blobId;
  std::string etag;
};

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
    if (name) listing_.notes.push_back(ListedNote{std::move(*name), "", trimmedTag(entry.etag)});
  }

  // Lists one collection with Depth 1 and every collection below it, each as soon as the
  // listing names it, so notes come in the order a whole-tree listing gives them.
  bool walk(const std::string& url, const std::string& decodedPath, int depth) {
    if (++walked_ > kMaxWalkedCollections || depth > kMaxWalkDepth) {
      listing_.outcome = Outcome::failure("the listing is too large");
      return false;
    }
    const PropfindAnswer answer = propfind(store_.http_, store_.requestFor("PROPFIND", url), "1");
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
      if (childUrl && !walk(*childUrl, *path, depth + 1)) return false;
    }
    if (!answer.outcome) {
      listing_.outcome = answer.outcome;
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
                         std::string password, WaitNotice onWait)
    : rootUrl_(std::move(rootUrl)),
      folder_(std::move(folder)),
      user_(std::move(user)),
      password_(std::move(password)),
      http_(std::move(onWait)) {}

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

void WebDavStore::addPrecondition(HttpRequest& request, const Precondition& precondition) {
  if (precondition.kind == Precondition::Kind::Absent) {
    request.headers.push_back("If-None-Match: *");
  } else if (precondition.kind == Precondition::Kind::Match) {
    request.headers.push_back("If-Match: " + precondition.etag);
  }
}

HttpResponse WebDavStore::sendWith(HttpRequest request, const Precondition& precondition) {
  addPrecondition(request, precondition);
  return http_.send(request);
}

WebDavStore::Current WebDavStore::current(const std::string& noteName) {
  Current now;
  HttpRequest request = requestFor("GET", noteUrl(noteName));
  // The plain representation: its ETag is the one a change is checked against.
  request.acceptCompressed = false;
  const HttpResponse response = http_.send(request);
  if (!response.transport) {
    now.outcome = response.transport;
  } else if (response.status == 404) {
    now.absent = true;
  } else if (response.status != 200) {
    now.outcome = statusFailure(response.status);
  } else if (Outcome hashed = blobId(response.body, now.blobId); !hashed) {
    now.outcome = hashed;
  } else {
    now.etag = trimmedTag(response.header("ETag").value_or(""));
  }
  return now;
}

long WebDavStore::makeCollection(const std::string& url) {
  const HttpResponse made = http_.send(requestFor("MKCOL", url));
  // Some servers (nginx) want a collection's URL to end in "/" and refuse it otherwise with 409.
  if (made.transport && made.status == 409 && !endsWith(url, "/")) {
    return http_.send(requestFor("MKCOL", url + "/")).status;
  }
  return made.transport ? made.status : 0;
}

void WebDavStore::makeCollections(const std::string& directory) {
  if (directory == ".") return;
  // Most often the folder exists (405) or only its last level is new. The answers hardly matter:
  // the upload's own answer tells whether the note went up.
  const long status = makeCollection(noteUrl(directory));
  if ((status >= 200 && status < 300) || status == 405) return;
  const std::vector<std::string_view> levels = pathElements(directory);
  if (levels.size() < 2) return;
  // A missing parent (409): every level from the top down.
  std::string path;
  for (std::string_view level : levels) {
    if (!path.empty() || directory.front() == '/') path += '/';
    path += level;
    if (level.empty()) continue;
    http_.send(requestFor("MKCOL", noteUrl(path) + "/"));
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
    result.etag = trimmedTag(response.header("ETag").value_or(""));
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
  return request;
}

FetchResult WebDavStore::fetch(const std::string& noteName, const ByteSink& sink) {
  bool stoppedBySink = false;
  const HttpResponse response = http_.send(noteRequest(noteName), noteBody(sink, stoppedBySink));
  return fetchResultOf(response, stoppedBySink);
}

void WebDavStore::fetchMany(const std::vector<ListedNote>& notes,
                            const std::function<ByteSink(std::size_t)>& sinkFor,
                            const std::function<bool(std::size_t)>& mayStart,
                            const std::function<void(std::size_t, FetchResult)>& done) {
  std::deque<bool> stopped(notes.size(), false);  // stable references, unlike vector<bool>
  auto make = [&](std::size_t i) {
    return BatchRequest{noteRequest(notes[i].name), noteBody(sinkFor(i), stopped[i])};
  };
  http_.sendBatch(notes.size(), make, mayStart, [&](std::size_t i, HttpResponse response) {
    done(i, fetchResultOf(response, stopped[i]));
  });
}

namespace {

ChangeResult alreadyThere(const std::string& etag) {
  ChangeResult done;
  done.unchanged = true;
  done.etag = etag;
  return done;
}

}  // namespace

std::optional<ChangeResult> WebDavStore::uploadPrecondition(const UploadItem& item,
                                                            const std::string& contentId,
                                                            Precondition& precondition) {
  const Expectation& expected = item.expected;
  precondition = {};
  if (expected.kind == Expectation::Kind::Absent) {
    precondition.kind = Precondition::Kind::Absent;
  } else if (expected.kind == Expectation::Kind::Version) {
    precondition = Precondition::matching(expected.etag);
    if (precondition.kind == Precondition::Kind::None) {
      // No ETag to hold the store to: the store's copy must still be the one expected.
      const Current now = current(item.noteName);
      if (!now.outcome) return failedWith(now.outcome);
      if (!now.absent && now.blobId == contentId) return alreadyThere(now.etag);
      if (!now.absent && now.blobId != expected.blobId) {
        return ChangeResult::refused(Refusal::MovedOn);
      }
      precondition = now.absent ? Precondition{Precondition::Kind::Absent, ""}
                                : Precondition::matching(now.etag);
    }
  }
  return std::nullopt;
}

HttpRequest WebDavStore::putRequest(const UploadItem& item,
                                    const Precondition& precondition) const {
  HttpRequest request = requestFor("PUT", noteUrl(item.noteName));
  request.body = item.content;
  addPrecondition(request, precondition);
  return request;
}

ChangeResult WebDavStore::settlePut(const UploadItem& item, const std::string& contentId,
                                    Precondition precondition, HttpResponse response) {
  for (int attempt = 0;; ++attempt) {
    if (attempt > 0) response = http_.send(putRequest(item, precondition));
    if (response.transport && response.status == 412) {
      if (attempt > 0) return ChangeResult::refused(Refusal::MovedOn);
      // Refused: find out whether by a change elsewhere, or by a validator that does not
      // describe the content (a server that compresses gives its encoded copy another ETag).
      const Current now = current(item.noteName);
      if (!now.outcome) return failedWith(now.outcome);
      if (!now.absent && now.blobId == contentId) return alreadyThere(now.etag);
      if (item.expected.kind != Expectation::Kind::Version) {
        return ChangeResult::refused(Refusal::MovedOn);
      }
      if (now.absent) {
        // Deleted elsewhere: there is no change there to lose.
        precondition = Precondition{Precondition::Kind::Absent, ""};
      } else if (now.blobId == item.expected.blobId) {
        precondition = Precondition::matching(now.etag, precondition.etag);
      } else {
        return ChangeResult::refused(Refusal::MovedOn);
      }
      continue;
    }
    ChangeResult result;
    result.outcome = expectSuccess(response);
    if (result.outcome) result.etag = trimmedTag(response.header("ETag").value_or(""));
    return result;
  }
}

ChangeResult WebDavStore::upload(const std::string& noteName, const std::string& content,
                                 const Expectation& expected) {
  const UploadItem item{noteName, &content, expected};
  std::string contentId;
  if (Outcome hashed = blobId(content, contentId); !hashed) return failedWith(hashed);
  Precondition precondition;
  if (std::optional<ChangeResult> early = uploadPrecondition(item, contentId, precondition)) {
    return *early;
  }
  makeCollections(directoryPart(noteName));
  return settlePut(item, contentId, precondition, http_.send(putRequest(item, precondition)));
}

void WebDavStore::uploadMany(const std::vector<UploadItem>& items,
                             const std::function<void(std::size_t, ChangeResult)>& done) {
  // Folders first, each once; then the uploads whose condition needs no look at the store go
  // several at a time, and the others one by one.
  std::set<std::string> folders;
  for (const UploadItem& item : items) {
    const std::string directory = directoryPart(item.noteName);
    if (folders.insert(directory).second) makeCollections(directory);
  }
  std::vector<std::string> contentIds(items.size());
  std::vector<Precondition> preconditions(items.size());
  std::vector<std::size_t> together;
  std::vector<std::size_t> alone;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (Outcome hashed = blobId(*items[i].content, contentIds[i]); !hashed) {
      done(i, failedWith(hashed));
      continue;
    }
    const Expectation& expected = items[i].expected;
    const bool known = expected.kind != Expectation::Kind::Version || isStrongEtag(expected.etag);
    if (known) {
      uploadPrecondition(items[i], contentIds[i], preconditions[i]);
      together.push_back(i);
    } else {
      alone.push_back(i);
    }
  }
  http_.sendBatch(
      together.size(),
      [&](std::size_t k) {
        const std::size_t i = together[k];
        return BatchRequest{putRequest(items[i], preconditions[i]), nullptr};
      },
      [](std::size_t) { return true; },
      [&](std::size_t k, HttpResponse response) {
        const std::size_t i = together[k];
        done(i, settlePut(items[i], contentIds[i], preconditions[i], std::move(response)));
      });
  for (std::size_t i : alone) {
    Precondition precondition;
    std::optional<ChangeResult> early = uploadPrecondition(items[i], contentIds[i], precondition);
    done(i, early ? std::move(*early)
                  : settlePut(items[i], contentIds[i], precondition,
                              http_.send(putRequest(items[i], precondition))));
  }
}

// Whether the store's copy of a note is still the expected one, and the precondition a change
// of it carries: an If-Match with a strong ETag where one is known, else a look at the content.
Outcome WebDavStore::checkExpected(const std::string& noteName, const Expectation& expected,
                                   Precondition& precondition, Refusal& refusal) {
  precondition = {};
  refusal = Refusal::None;
  if (expected.kind != Expectation::Kind::Version) return Outcome::success();
  precondition = Precondition::matching(expected.etag);
  if (precondition.kind == Precondition::Kind::Match) return Outcome::success();
  const Current now = current(noteName);
  if (!now.outcome) return now.outcome;
  if (!now.absent && now.blobId != expected.blobId) {
    refusal = Refusal::MovedOn;
  } else if (!now.absent) {
    precondition = Precondition::matching(now.etag);
  }
  return Outcome::success();
}

ChangeResult WebDavStore::remove(const std::string& noteName, const Expectation& expected) {
  Precondition precondition;
  Refusal refusal;
  if (Outcome checked = checkExpected(noteName, expected, precondition, refusal); !checked) {
    return failedWith(checked);
  }
  if (refusal != Refusal::None) return ChangeResult::refused(refusal);
  const HttpRequest request = requestFor("DELETE", noteUrl(noteName));
  for (int attempt = 0;; ++attempt) {
    const HttpResponse response = sendWith(request, precondition);
    if (response.transport && response.status == 404) return {};  // nothing to delete
    if (response.transport && response.status == 412) {
      if (attempt > 0 || precondition.kind != Precondition::Kind::Match) {
        return ChangeResult::refused(Refusal::MovedOn);
      }
      const Current now = current(noteName);
      if (!now.outcome) return failedWith(now.outcome);
      if (now.absent) return {};
      if (now.blobId != expected.blobId) return ChangeResult::refused(Refusal::MovedOn);
      precondition = Precondition::matching(now.etag, precondition.etag);
      continue;
    }
    return failedWith(expectSuccess(response));
  }
}

ChangeResult WebDavStore::rename(const std::string& oldName, const std::string& newName,
                                 const Expectation& expected, const ContentSource&) {
  Precondition precondition;
  Refusal refusal;
  if (Outcome checked = checkExpected(oldName, expected, precondition, refusal); !checked) {
    return failedWith(checked);
  }
  if (refusal != Refusal::None) return ChangeResult::refused(refusal);
  HttpRequest request = requestFor("MOVE", noteUrl(oldName));
  request.headers = {"Destination: " + noteUrl(newName), "Overwrite: F"};
  for (int attempt = 0;; ++attempt) {
    const HttpResponse response = sendWith(request, precondition);
    if (!(response.transport && response.status == 412)) {
      return failedWith(expectSuccess(response));
    }
    // Refused: the new name is taken (Overwrite: F), or the old note is not the one expected.
    const HttpResponse target = http_.send(requestFor("HEAD", noteUrl(newName)));
    if (target.transport && target.status >= 200 && target.status < 300) {
      return ChangeResult::refused(Refusal::TargetExists);
    }
    if (attempt > 0 || precondition.kind != Precondition::Kind::Match) {
      return failedWith(statusFailure(412));
    }
    const Current now = current(oldName);
    if (!now.outcome) return failedWith(now.outcome);
    if (now.absent) return failedWith(statusFailure(404));
    if (now.blobId != expected.blobId) return ChangeResult::refused(Refusal::MovedOn);
    precondition = Precondition::matching(now.etag, precondition.etag);
  }
}

Listing WebDavStore::list() {
  Listing listing;
  const std::string url = webDavListingUrl(rootUrl_, folder_);
  ListingBuilder builder(*this, listing);
  const PropfindAnswer answer = propfind(http_, requestFor("PROPFIND", url), "infinity");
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

}  // namespace vesk
