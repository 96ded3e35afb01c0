#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "common/outcome.h"

namespace vesk {

// Where a note's local copy goes in the trash folder: .trash/NAME inside the data directory, or,
// when that is taken, a name with the local date and time (and a counter if need be) added.
std::string trashPathFor(const std::string& dataDir, const std::string& noteName,
                         const std::tm& localTime,
                         const std::function<bool(const std::string&)>& isTaken);

// Moves a note's local file into the trash folder. A symbolic link is moved as a link, unless
// `keepLinks` is set: then the link stays (its target is about to get new content) and what it
// points at is copied into the trash instead. `trashedTo` is left empty when there was no local
// file (nothing to do).
Outcome moveToTrash(const std::string& noteName, bool keepLinks, std::string& trashedTo);

// A path inside the data directory as it is below it ("" for one outside it), and back.
std::string belowDataDir(const std::string& path);
std::string inDataDir(const std::string& relativePath);

}  // namespace vesk
