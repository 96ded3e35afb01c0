#pragma once

#include <string>

#include "settings/settings.h"

namespace vesk {

// The usage line and the lines of the options, as the help begins (pure).
std::string usageText();

// What a first argument that looks like an option and is none gets on standard error: the error,
// the usage lines, and how to reach a note of that name (pure; `argument` is shown as given).
std::string unknownOptionText(const std::string& argument);

// The help text for a run with the given engine, settings and data directory (pure).
std::string helpText(const std::string& engine, const Settings& settings,
                     const std::string& dataDir);

void showHelp();

}  // namespace vesk
