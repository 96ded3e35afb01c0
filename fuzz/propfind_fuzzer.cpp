// A PROPFIND answer as any WebDAV server might send it, arriving in pieces. Reading it in pieces
// gives what reading it whole gives; every href that maps to a note name gives one that the
// listing filter allows, and a name that the name check lets through stays inside the data
// directory; a collection is only ever listed on the root URL's own origin.
//
// The first input byte chooses the piece size and the settings; the rest is the document.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "remote/propfind_parser.h"
#include "remote/webdav_wire.h"

namespace {

using vesk::fuzz::check;

struct Store {
  const char* rootUrl;
  const char* origin;
  const char* folder;
};

constexpr Store kStores[] = {
    {"https://app.koofr.net/dav/Koofr", "https://app.koofr.net", "/notes"},
    {"http://127.0.0.1:8080", "http://127.0.0.1:8080", "/notes"},
    {"https://cloud.example/remote.php/dav/files/ann", "https://cloud.example", "/my notes"},
    {"http://127.0.0.1:8080/dav", "http://127.0.0.1:8080", "/"},
};

void read(vesk::PropfindParser& parser, std::string_view document, std::size_t pieceSize) {
  for (std::size_t start = 0; start < document.size(); start += pieceSize) {
    const std::string_view piece = document.substr(start, pieceSize);
    parser.feed(piece.data(), piece.size());
  }
  parser.finish();
}

void checkEntry(const vesk::PropfindEntry& entry, const Store& store, const std::string& rootPath) {
  if (entry.isCollection) {
    if (const std::optional<std::string> url = vesk::collectionUrl(entry.href, store.rootUrl)) {
      check(vesk::startsWith(*url, std::string(store.origin) + "/"),
            "a collection is listed on the root URL's origin");
    }
    (void)vesk::decodedHrefPath(entry.href);
    return;
  }
  const std::optional<std::string> name =
      vesk::noteNameFromHref(entry.href, rootPath, store.folder);
  if (!name) return;
  check(!name->empty(), "a note name is not empty");
  check(vesk::isStoredFileName(*name),
        "a listed file is a note, an encrypted note or the store's key");
  check(!vesk::hasParentElement(*name), "a note name has no \"..\" element");
  vesk::fuzz::checkAcceptedStoreName(*name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t pieceSize = 1 + data[0] % 61;
  const Store& store = kStores[(data[0] / 61) % std::size(kStores)];
  const std::string_view document = vesk::fuzz::textOf(data + 1, size - 1);

  vesk::PropfindParser whole;
  read(whole, document, std::max<std::size_t>(document.size(), 1));
  vesk::PropfindParser pieces;
  read(pieces, document, pieceSize);
  check(whole.entries() == pieces.entries(), "pieces give the entries of the whole");
  check(whole.complete() == pieces.complete(), "pieces give the completeness of the whole");
  check(whole.isMultistatus() == pieces.isMultistatus(), "pieces give the root of the whole");

  const std::string rootPath = vesk::decodedUrlPath(store.rootUrl);
  for (const vesk::PropfindEntry& entry : pieces.entries()) checkEntry(entry, store, rootPath);
  return 0;
}
