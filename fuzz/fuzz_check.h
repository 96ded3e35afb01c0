#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/paths.h"
#include "common/text.h"
#include "notes/note_names.h"

namespace vesk::fuzz {

// Stops the run with a message when a property of the code under test does not hold; libFuzzer
// then keeps the input that broke it.
inline void check(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

inline std::string_view textOf(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A name that a listing gave and the name check let through must stay a note inside the data
// directory: no way out of it, not the settings file, not the trash or the sync record.
inline void checkAcceptedStoreName(std::string_view noteName) {
  if (storeNameProblem(noteName)) return;
  constexpr std::string_view kDataDir = "/data/vesk";
  const std::string local = joinPath(kDataDir, noteName);
  check(startsWith(local, std::string(kDataDir) + "/"),
        "an accepted name stays in the data directory");
  const std::string_view inside = std::string_view(local).substr(kDataDir.size() + 1);
  check(inside != kSettingsFileName, "an accepted name is not the settings file");
  for (std::string_view element : pathElements(inside)) {
    check(element != ".." && element != "." && !element.empty(), "the local path is clean");
    check(element != kTrashFolderName, "an accepted name is not in the trash folder");
    check(element != kSyncRecordName, "an accepted name is not the sync record");
  }
  for (char c : noteName) check(!isControlByte(c), "an accepted name has no control byte");
}

}  // namespace vesk::fuzz
