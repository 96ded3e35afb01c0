#pragma once

#include <string>

#include "settings/settings.h"

namespace vesk {

inline constexpr const char* kEngineGitHub = "GITHUB";
inline constexpr const char* kEngineKoofr = "KOOFR";

// Process-wide state: set once at start-up, before the command line is looked at, and read by
// the commands and the remote engines afterwards.
struct AppState {
  Settings settings;
  std::string engine;      // kEngineGitHub or kEngineKoofr, once the engine is chosen
  std::string dataDir;     // the local notes directory
  std::string configPath;  // the settings file inside dataDir
  // The setting the store's secret came from (GIT_TOKEN or GIT_TOKEN_CMD, vesk_PASS or
  // vesk_PASS_CMD), which a refused sign-in says to check.
  std::string secretSetting;
};

AppState& app();

}  // namespace vesk
