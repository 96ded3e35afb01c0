#include "notes/note_names.h"

#include <cstdio>
#include <cstdlib>

#include "common/paths.h"
#include "settings/app_state.h"

namespace vesk {

std::optional<std::string> noteNameFor(const std::string& typedName) {
  if (typedName.find("..") != std::string::npos) return std::nullopt;
  // No note may take the settings file's place.
  if (typedName == "vesk.conf") return std::nullopt;
  if (typedName.size() >= 3 && typedName.compare(typedName.size() - 3, 3, ".md") == 0) {
    return typedName;
  }
  return typedName + ".md";
}

std::string sanitize(const std::string& typedName) {
  std::optional<std::string> noteName = noteNameFor(typedName);
  if (!noteName) {
    std::fflush(stdout);
    std::fputs("Invalid name\n", stderr);
    std::exit(1);
  }
  return *noteName;
}

std::string localPathOf(const std::string& noteName) { return joinPath(app().dataDir, noteName); }

}  // namespace vesk
