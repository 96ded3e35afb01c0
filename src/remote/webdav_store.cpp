#include <memory>

#include "common/files.h"
#include "notes/note_names.h"
#include "notes/trash.h"
#include "remote/engines.h"
#include "remote/http_client.h"
#include "remote/propfind_parser.h"
#include "remote/webdav_wire.h"
#include "settings/app_state.h"

namespace vesk::webdav {
namespace {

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

}  // namespace

PullResult pull(const std::string& noteName) {
  PullResult result;
  const std::string localPath = localPathOf(noteName);
  // The body streams into a file beside the note, which replaces the note only once whole.
  std::unique_ptr<ReplacementFile> replacement;
  Outcome writing;
  auto sink = [&](long status, const char* data, std::size_t size) {
    if (status != 200) return true;  // an error page: read and dropped
    if (!replacement) replacement = std::make_unique<ReplacementFile>(localPath, 0666);
    if (!replacement->write(data, size)) {
      writing = replacement->status();
      return false;
    }
    return true;
  };
  const HttpResponse response = httpSend(requestFor("GET", noteUrl(noteName)), sink);
  if (!writing) {
    result.outcome = Outcome::failure("could not write " + localPath + ": " + writing.reason);
  } else if (!response.transport) {
    result.outcome = response.transport;
  } else if (response.status == 404) {
    result.outcome = moveToTrash(noteName, result.trashedTo);
  } else if (response.status != 200) {
    result.outcome = statusFailure(response.status);
  } else {
    if (!replacement) replacement = std::make_unique<ReplacementFile>(localPath, 0666);
    if (Outcome committed = replacement->commit(/*flushToDisk=*/false); !committed) {
      result.outcome = Outcome::failure("could not write " + localPath + ": " + committed.reason);
    }
  }
  return result;
}

Outcome push(const std::string& noteName, const ContentSource& readContent) {
  std::string content;
  if (Outcome read = readContent(content); !read) return read;
  const std::string directory = directoryPart(noteName);
  if (directory != ".") {
    // The answer does not matter: the collection may well exist already.
    httpSend(requestFor("MKCOL", noteUrl(directory)));
  }
  HttpRequest request = requestFor("PUT", noteUrl(noteName));
  request.body = &content;
  return expectSuccess(httpSend(request));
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
  HttpRequest request =
      requestFor("PROPFIND", webDavListingUrl(settings.vesk_URL, settings.vesk_PATH));
  request.headers = {"Depth: infinity"};
  PropfindParser parser;
  auto sink = [&](long, const char* data, std::size_t size) {
    parser.feed(data, size);
    return true;
  };
  if (!parser.unavailable().empty()) {
    listing.outcome = Outcome::failure(parser.unavailable());
    return listing;
  }
  const HttpResponse response = httpSend(request, sink);
  parser.finish();
  if (response.transport && response.status != 207) {
    listing.outcome = statusFailure(response.status);
    return listing;
  }
  if (!parser.isMultistatus()) {
    listing.outcome =
        response.transport ? Outcome::failure("unexpected answer") : response.transport;
    return listing;
  }
  // A document that broke off still gives the notes whose entries were read whole.
  const std::string rootPath = decodedUrlPath(settings.vesk_URL);
  for (const std::string& href : parser.hrefs()) {
    if (std::optional<std::string> name = noteNameFromHref(href, rootPath, settings.vesk_PATH)) {
      listing.names.push_back(std::move(*name));
    }
  }
  if (!response.transport) {
    listing.outcome = response.transport;
  } else if (!parser.complete()) {
    listing.outcome = Outcome::failure("the listing broke off");
  }
  return listing;
}

}  // namespace vesk::webdav
