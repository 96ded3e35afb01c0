#include "notes/note_names.h"

#include "common/paths.h"
#include "common/text.h"
#include "settings/app_state.h"

namespace vesk {

std::optional<std::string> noteNameFor(const std::string& typedName) {
  if (typedName.find("..") != std::string::npos) return std::nullopt;
  // No note may take the settings file's place.
  if (typedName == kSettingsFileName) return std::nullopt;
  std::string noteName = hasNoteSuffix(typedName) ? typedName : typedName + ".md";
  // A name that every sync would refuse from a listing must not reach the store from here.
  if (storeNameProblem(noteName)) return std::nullopt;
  return noteName;
}

std::string canonicalNoteName(std::string_view noteName) {
  return cleanPath("/" + std::string(noteName)).substr(1);
}

std::optional<std::string> storeNameProblem(std::string_view noteName) {
  if (noteName.empty() || hasParentElement(noteName)) return "refused name";
  for (char c : noteName) {
    if (isControlByte(c)) return "refused name";
  }
  // The local file is the data directory joined with the cleaned name: judge what it becomes.
  const std::string local = canonicalNoteName(noteName);
  if (local == kSettingsFileName || local.empty()) return "refused name";
  for (std::string_view element : pathElements(local)) {
    if (element == kTrashFolderName || element == kSyncRecordName) {
      return "refused name";
    }
  }
  return std::nullopt;
}

std::string localPathOf(const std::string& noteName) { return joinPath(app().dataDir, noteName); }

}  // namespace vesk
