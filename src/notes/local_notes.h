#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/outcome.h"
#include "notes/sync_plan.h"

namespace vesk {

// The notes in the data directory: every "*.md" regular file (or link to one) at any depth, but
// nothing in a hidden directory (the trash among them); the settings file, the sync record and
// the temporary files of a download are no notes.
struct LocalNotes {
  std::vector<std::string> names;  // note names (paths below the data directory), sorted
  std::vector<std::pair<std::string, Outcome>> unreadable;  // directories that could not be read
};

LocalNotes findLocalNotes(const std::string& dataDir);

// The content id of each note's local file; nothing for one that cannot be read.
LocalFiles contentIdsOf(const std::string& dataDir, const std::vector<std::string>& noteNames);

}  // namespace vesk
