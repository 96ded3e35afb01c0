// GitHub's answers as a store might send them: a file answer, a contents listing, a Git Trees
// listing. The readers never fail on any body, the listing filter always holds, every name that
// the name check lets through stays inside the data directory, and content that decodes
// survives a new encoding.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "remote/base64.h"
#include "remote/github_wire.h"

namespace {

using vesk::fuzz::check;

void checkListing(const std::optional<vesk::DirectoryListing>& listing) {
  if (!listing) return;
  check(listing->notes.size() <= listing->entryCount, "no more notes than entries");
  for (const vesk::ListedNote& note : listing->notes) {
    check(vesk::isStoredFileName(note.name),
          "a listed file is a note, an encrypted note or the store's key");
    check(!vesk::hasParentElement(note.name), "a listed note has no \"..\" element");
    check(note.etag.empty(), "GitHub listings carry no ETag");
    vesk::fuzz::checkAcceptedStoreName(note.name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = vesk::fuzz::textOf(data, size);

  if (const std::optional<vesk::FileObject> file = vesk::readFileObject(body)) {
    if (const std::optional<std::string> content = vesk::decodeBase64(file->content)) {
      std::string encoded;
      vesk::appendBase64(*content, encoded);
      check(vesk::decodeBase64(encoded) == content, "decoded content encodes back");
    }
  }
  checkListing(vesk::readNoteListing(body));
  const std::optional<vesk::DirectoryListing> tree = vesk::readTreeListing(body);
  checkListing(tree);
  check(!tree || tree->notes.size() <= tree->entryCount, "tree entries counted");
  return 0;
}
