#include "settings/first_run.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "settings/app_state.h"
#include "settings/defaults.h"
#include "settings/prompt.h"
#include "settings/settings_file.h"

namespace vesk {
namespace {

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

Outcome firstRun() {
  Settings& settings = app().settings;
  std::printf("No config found at %s - let's set one up.\n", app().configPath.c_str());
  std::printf("Select your provider:\n1) GitHub\n2) Koofr\n");
  if (prompt("Choice [1-2]", false) == "1") {
    settings.GIT_TOKEN = prompt("GitHub Personal Access Token", true);
    settings.GIT_OWNER = prompt("GitHub username (repo owner)", false);
    settings.GIT_REPO = prompt("Repository name", false);
  } else {
    settings.vesk_URL = kKoofrWebDavRoot;
    settings.vesk_USER = prompt("Koofr email/username", false);
    // A password that a command gives is not asked for. (A token command needs no dialogue:
    // like a token, it stops the dialogue from starting.)
    if (settings.vesk_PASS_CMD.empty()) settings.vesk_PASS = prompt("Koofr app password", true);
    settings.vesk_PATH = prompt("Remote notes folder [/vesk]", false);
    if (settings.vesk_PATH.empty()) settings.vesk_PATH = kDialogueFolder;
  }
  if (lowerCase(prompt("Save this config for future runs? [Y/n]", false)) == "n") {
    return Outcome::success();
  }
  return saveConfig();
}

}  // namespace vesk
