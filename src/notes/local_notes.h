#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/outcome.h"
#include "notes/sync_plan.h"
#include "notes/sync_record.h"

namespace vesk {

// The notes in the data directory: every "*.md" regular file (or link to one) at any depth, but
// nothing in a hidden directory (the trash among them); the settings file, the sync record and
// the temporary files of a download are no notes.
struct LocalNotes {
  std::vector<std::string> names;  // note names (paths below the data directory), sorted
  std::vector<std::pair<std::string, Outcome>> unreadable;  // directories that could not be read
};

LocalNotes findLocalNotes(const std::string& dataDir);

// The local files of the notes found and of the notes the record knows: the content id of each,
// nothing for one that cannot be read. A note the record knows whose file is where the search
// does not look (a hidden folder) is there all the same: only a file that is gone is a removal.
LocalFiles localFilesOf(const std::string& dataDir, const LocalNotes& found,
                        const NoteBases& known);

}  // namespace vesk
