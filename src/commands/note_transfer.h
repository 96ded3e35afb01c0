#pragma once

#include <string>
#include <vector>

#include "common/outcome.h"

namespace vesk {

// The five remote operations. Each takes the GitHub path when the engine is GitHub and the WebDAV
// path otherwise, and says whether it succeeded.

struct PullResult {
  Outcome outcome;
  // Set when the store said the note does not exist and the local copy was moved out of the way.
  std::string trashedTo;
};

// Brings the remote copy of a note over its local file (created with its directory when new).
PullResult pullNote(const std::string& noteName);

// Uploads the note's local file.
Outcome pushNote(const std::string& noteName);

// Deletes the remote note; a note the store does not have counts as deleted.
Outcome remoteDelete(const std::string& noteName);

// Gives the remote note a new name.
Outcome remoteRename(const std::string& oldName, const std::string& newName);

struct Listing {
  Outcome outcome;
  // The note names, in the store's order. A listing that broke off keeps the names read before.
  std::vector<std::string> names;
};

Listing remoteList();

}  // namespace vesk
