#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/outcome.h"

namespace vesk {

inline constexpr const char* kDefaultEditor = "nano";

// The editor to use: $VISUAL, else $EDITOR, else kDefaultEditor (an empty value counts as unset).
std::string chosenEditor();

// The program and the arguments before the note's path that an editor setting stands for (pure).
// A value that names a program as a whole (`namesProgram`) is that program, blanks in its path
// and all; any other is split at blanks, as users write EDITOR="code --wait" for git. No shell
// reads it: ";", quotes and "$(...)" stay part of the words.
std::vector<std::string> editorCommand(const std::string& value,
                                       const std::function<bool(const std::string&)>& namesProgram);

// Whether a file of this name is where posix_spawnp looks for a program: at the path itself when
// the name holds "/", else in a directory of PATH.
bool namesProgram(const std::string& name);

// Runs the editor on one file and waits for it: the command's program (looked up in PATH when it
// has no "/") with the command's arguments and then the file's path, never handed to a shell.
// How it ended is not looked at; a failure when it could not be started.
Outcome runEditor(const std::vector<std::string>& command, const std::string& filePath);

}  // namespace vesk
