#pragma once

#include <optional>
#include <string>

#include "commands/note_transfer.h"

namespace vesk {

// How the commands word what they tell the user. Every name and path goes through
// escapeForTerminal: names come from the store too, and the terminal must not obey them.

// The warnings a pull gives about the local file (the trash, a conflict); with `inSync`, also
// the one about a local change that a sync leaves in place.
void reportPullWarnings(const std::string& noteName, const PullReport& pulled, bool inSync);

// "could not upload NAME: REASON; the change stays in PATH", or, when the store moved on,
// "could not upload NAME: it changed in the remote store meanwhile; your version stays in PATH;
// vesk -s keeps both versions".
void reportUploadFailure(const std::string& noteName, const std::string& localPath,
                         const ChangeResult& uploaded);

// The note name for a name typed on the command line, as its file below the data directory
// names it; nothing, after "Invalid name" on standard error, for a name that is refused.
std::optional<std::string> noteNameFromCommandLine(const std::string& typedName);

// "could not save the sync record: REASON" as a warning, when saving fails.
void saveRecord(SyncRecord& record);

// Text that came from anywhere, shown safely.
std::string shown(const std::string& text);

}  // namespace vesk
