#pragma once

#include <optional>
#include <string>

namespace vesk {

// The note name for a name typed on the command line: the name with ".md" appended unless it ends
// so already; nothing for a rejected name (one holding "..", or the settings file's name).
std::optional<std::string> noteNameFor(const std::string& typedName);

// noteNameFor, ending the program with "Invalid name" and status 1 for a rejected name.
std::string sanitize(const std::string& typedName);

// The note's local file: the data directory joined with the note name, cleaned.
std::string localPathOf(const std::string& noteName);

}  // namespace vesk
