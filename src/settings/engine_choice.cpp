/*
 * Picks the store whose settings are complete, GitHub before WebDAV when both are, and fills in
 * that store's defaults in place. detectEngine does this on the process-wide settings, so they
 * must be loaded before it is called.
 */
#include "settings/engine_choice.h"

#include "settings/app_state.h"
#include "settings/defaults.h"

namespace vesk {

std::string chooseEngine(Settings& settings) {
  // A secret counts as given when its command is: the command runs only once it is needed.
  const bool token = !settings.GIT_TOKEN.empty() || !settings.GIT_TOKEN_CMD.empty();
  const bool password = !settings.vesk_PASS.empty() || !settings.vesk_PASS_CMD.empty();
  if (token && !settings.GIT_OWNER.empty() && !settings.GIT_REPO.empty()) {
    if (settings.GIT_API.empty()) {
      settings.GIT_API = std::string(kGitHubApiBase) + "/repos/" + settings.GIT_OWNER + "/" +
                         settings.GIT_REPO + "/contents";
    }
    return kEngineGitHub;
  }
  if (!settings.vesk_USER.empty() && password && !settings.vesk_URL.empty()) {
    // Paths are appended as "/...", so a root URL ending in "/" would give a double slash.
    while (!settings.vesk_URL.empty() && settings.vesk_URL.back() == '/') {
      settings.vesk_URL.pop_back();
    }
    if (settings.vesk_PATH.empty()) settings.vesk_PATH = kDefaultFolder;
    // The default above guarantees a first character here; "notes" becomes "/notes".
    if (settings.vesk_PATH.front() != '/') settings.vesk_PATH = "/" + settings.vesk_PATH;
    return kEngineKoofr;
  }
  return "";
}

Outcome detectEngine() {
  app().engine = chooseEngine(app().settings);
  if (app().engine.empty()) return Outcome::failure("vesk.conf is incomplete.");
  return Outcome::success();
}

}  // namespace vesk
