// The sync record as any file in the data directory might hold it: reading never fails, a
// record read back from what saving writes is the record saved, and the names, tags, conflict
// copies and the known listing (its version, names and shas) cut from the input (any bytes)
// survive a save and a new read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "notes/sync_record.h"

namespace {

using vesk::fuzz::check;

constexpr const char* kStores[] = {
    "github https://api.github.com/repos/alice/notes/contents",
    "webdav https://app.koofr.net/dav/Koofr /notes",
};

constexpr const char* kBlobIds[] = {
    "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391",
    "ce013625030ba8dba906f756967f9e9ca394464a",
};

void checkRoundTrip(const char* store, const vesk::SyncRecordContent& content) {
  const std::string text =
      vesk::formatSyncRecord(store, content.bases, content.listing, content.conditions,
                             content.encrypted, content.keptCopies, content.keyObjectId);
  check(vesk::readSyncRecord(text, store) == content, "a saved record reads back whole");
  for (const char* other : kStores) {
    if (std::string_view(other) != store) {
      check(vesk::readSyncRecord(text, other) == vesk::SyncRecordContent{},
            "another store's record gives nothing");
    }
  }
}

std::vector<std::string_view> fieldsOf(std::string_view input) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start <= input.size() && fields.size() < 64) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    fields.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

// Cut from the input at line feeds: names and tags in turn (name, tag, name, tag, ...) for the
// bases, every third one carried over from an older record, and the same as conflict copies
// (name, path); and for the listing, the last field as its version, then the same fields as name
// and sha in turn.
vesk::SyncRecordContent contentCutFrom(std::string_view input) {
  const std::vector<std::string_view> fields = fieldsOf(input);
  vesk::SyncRecordContent content;
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    if (fields[i].empty()) continue;  // no note has an empty name
    content.bases[std::string(fields[i])] = {kBlobIds[i / 2 % 2], std::string(fields[i + 1]), "",
                                             i / 2 % 3 != 2};
    if (!fields[i + 1].empty()) {
      content.keptCopies.push_back({std::string(fields[i]), std::string(fields[i + 1])});
    }
  }
  content.listing.version = std::string(fields.back());
  if (content.listing.version.empty()) return content;  // no listing is known
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    content.listing.notes.push_back({std::string(fields[i]), std::string(fields[i + 1])});
  }
  return content;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vesk::fuzz::textOf(data, size);
  for (const char* store : kStores) {
    const vesk::SyncRecordContent content = vesk::readSyncRecord(text, store);
    for (const auto& [name, base] : content.bases) {
      check(!name.empty(), "a recorded name is not empty");
      check(base.blobId.size() == 40, "a recorded blob id has 40 digits");
    }
    check(!content.listing.version.empty() || content.listing.notes.empty(),
          "a known listing has a version");
    check(content.bases == vesk::parseSyncRecord(text, store), "the bases are the record's");
    if (content != vesk::SyncRecordContent{}) checkRoundTrip(store, content);
  }
  checkRoundTrip(kStores[size % 2], contentCutFrom(text));
  return 0;
}
