#pragma once

#include <string>
#include <string_view>

#include "common/outcome.h"
#include "settings/settings.h"

namespace vesk {

inline constexpr std::size_t kMaxSettingsLineBytes = 65535;

// Reads settings from the text of a settings file (pure).
Settings parseSettings(std::string_view fileText);

// The text that saving writes: the GitHub form when a token (or a command for it) is set, the
// WebDAV form otherwise. A secret given by a command is saved as its command (pure).
std::string formatSettings(const Settings& settings);

// Whether the settings file can hold the settings: what saving writes reads back unchanged (pure).
bool settingsFileHolds(const Settings& settings);

// Reads the settings file at the configured path into the process settings; a missing or
// unreadable file leaves them empty.
void loadConfig();

// Writes the process settings to the settings file and says where (the dialogue's last line); the
// failure names the file and the reason. Settings that the file cannot hold are not written.
Outcome saveConfig();

}  // namespace vesk
