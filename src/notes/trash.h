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

// Moves the local file of a note that the remote store does not have into the trash folder.
// `trashedTo` is left empty when there was no local file (nothing to do).
Outcome moveToTrash(const std::string& noteName, std::string& trashedTo);

// Tells the user that a local copy was moved to the trash.
void reportTrashed(const std::string& noteName, const std::string& trashedTo);

}  // namespace vesk
