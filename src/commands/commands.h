#pragma once

#include <string>

namespace vesk {

// The commands. Each returns false when a step failed (already reported on standard error), which
// makes the program's exit status 1.
bool editNote(const std::string& typedName);
bool deleteNote(const std::string& typedName);
bool renameNote(const std::string& typedOldName, const std::string& typedNewName);
bool syncAll();
bool pushAll();
bool showStatus();
bool encryptStore();

}  // namespace vesk
