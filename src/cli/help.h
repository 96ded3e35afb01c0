#pragma once

#include <string>

#include "settings/settings.h"

namespace vesk {

// The help text for a run with the given engine, settings and data directory (pure).
std::string helpText(const std::string& engine, const Settings& settings,
                     const std::string& dataDir);

void showHelp();

}  // namespace vesk
