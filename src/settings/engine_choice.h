#pragma once

#include <string>

#include "common/outcome.h"
#include "settings/settings.h"

namespace vesk {

// Chooses the engine from the settings and completes the settings that have defaults. Returns
// the engine, or the empty text when neither store's settings are complete (pure).
std::string chooseEngine(Settings& settings);

// Sets the process engine; fails when neither store's settings are complete.
Outcome detectEngine();

}  // namespace vesk
