/*
 * Builds the help and unknown-option texts as plain strings; showHelp alone reads the app state
 * and prints, so engine, settings and data directory must be set before it runs.
 */
#include "cli/help.h"

#include <cstdio>

#include "settings/app_state.h"

namespace vesk {

std::string usageText() {
  return "Usage: vesk [options] [note]\n"
         "\n"
         "  -h Show this help\n"
         "  -d NOTE Delete a note (local + remote)\n"
         "  -r OLD NEW Rename a note (local + remote)\n"
         "  -s Sync (pull) all remote notes down\n"
         "  -p Push (upload) all local changes up\n"
         "  -c Clear saved credentials\n";
}

std::string unknownOptionText(const std::string& argument) {
  // For "-x" the last line reads "vesk ./-x": the leading "./" keeps the name from starting like
  // an option.
  return "Error: unknown option " + argument + "\n" + usageText() + "\nA note named " + argument +
         " is edited with: vesk ./" + argument + "\n";
}

std::string helpText(const std::string& engine, const Settings& settings,
                     const std::string& dataDir) {
  // Every engine but kEngineGitHub gets the Koofr line, whose URL and path are joined with no
  // separator added.
  const std::string remote = engine == kEngineGitHub
                                 ? "GitHub: " + settings.GIT_OWNER + "/" + settings.GIT_REPO
                                 : "Koofr: " + settings.vesk_URL + settings.vesk_PATH;
  return usageText() +
         "\n"
         "Engine: " +
         engine +
         "\n"
         "Remote: " +
         remote +
         "\n"
         "Local: " +
         dataDir + "\n";
}

void showHelp() {
  const std::string text = helpText(app().engine, app().settings, app().dataDir);
  std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace vesk
