#pragma once

#include <string>

#include "common/outcome.h"

namespace vesk {

inline constexpr const char* kDefaultEditor = "nano";

// The editor to use: $VISUAL, else $EDITOR, else kDefaultEditor (an empty value counts as unset).
std::string chosenEditor();

// Runs the editor on one file and waits for it. The value is the program itself (looked up in
// PATH when it has no "/"), never split or handed to a shell; the file's path is its only
// argument. How it ended is not looked at; a failure when it could not be started.
Outcome runEditor(const std::string& editor, const std::string& filePath);

}  // namespace vesk
