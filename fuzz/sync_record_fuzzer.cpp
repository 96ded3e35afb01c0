// The sync record as any file in the data directory might hold it: reading never fails, a
// record read back from what saving writes is the record saved, and the names and tags cut from
// the input (any bytes) survive a save and a new read.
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

void checkRoundTrip(const char* store, const vesk::NoteBases& bases) {
  const std::string text = vesk::formatSyncRecord(store, bases);
  check(vesk::parseSyncRecord(text, store) == bases, "a saved record reads back whole");
  for (const char* other : kStores) {
    if (std::string_view(other) != store) {
      check(vesk::parseSyncRecord(text, other).empty(), "another store's record gives no base");
    }
  }
}

// Names and tags cut from the input at line feeds, in turn: name, tag, name, tag, ...
vesk::NoteBases basesCutFrom(std::string_view input) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start <= input.size() && fields.size() < 64) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    fields.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  vesk::NoteBases bases;
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    if (fields[i].empty()) continue;  // no note has an empty name
    bases[std::string(fields[i])] = {kBlobIds[i / 2 % 2], std::string(fields[i + 1])};
  }
  return bases;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vesk::fuzz::textOf(data, size);
  for (const char* store : kStores) {
    const vesk::NoteBases bases = vesk::parseSyncRecord(text, store);
    for (const auto& [name, base] : bases) {
      check(!name.empty(), "a recorded name is not empty");
      check(base.blobId.size() == 40, "a recorded blob id has 40 digits");
    }
    if (!bases.empty()) checkRoundTrip(store, bases);
  }
  checkRoundTrip(kStores[size % 2], basesCutFrom(text));
  return 0;
}
