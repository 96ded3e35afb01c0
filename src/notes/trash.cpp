#include "notes/trash.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "common/files.h"
#include "common/paths.h"
#include "common/report.h"
#include "notes/note_names.h"
#include "settings/app_state.h"

namespace vesk {

std::string trashPathFor(const std::string& dataDir, const std::string& noteName,
                         const std::tm& localTime,
                         const std::function<bool(const std::string&)>& isTaken) {
  const std::string plain = joinPath(joinPath(dataDir, ".trash"), noteName);
  if (!isTaken(plain)) return plain;
  std::string stem = plain;
  std::string suffix;
  if (stem.size() > 3 && stem.compare(stem.size() - 3, 3, ".md") == 0) {
    stem.resize(stem.size() - 3);
    suffix = ".md";
  }
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &localTime);
  const std::string dated = stem + "." + stamp;
  if (!isTaken(dated + suffix)) return dated + suffix;
  for (int counter = 2;; ++counter) {
    const std::string numbered = dated + "-" + std::to_string(counter) + suffix;
    if (!isTaken(numbered)) return numbered;
  }
}

Outcome moveToTrash(const std::string& noteName, std::string& trashedTo) {
  trashedTo.clear();
  const std::string local = localPathOf(noteName);
  struct stat info {};
  if (lstat(local.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return Outcome::success();
  const std::time_t now = std::time(nullptr);
  std::tm localTime{};
  localtime_r(&now, &localTime);
  auto isTaken = [](const std::string& path) {
    struct stat existing {};
    return lstat(path.c_str(), &existing) == 0;
  };
  const std::string destination = trashPathFor(app().dataDir, noteName, localTime, isTaken);
  if (Outcome made = makeDirectories(parentOf(destination), 0700); !made) {
    return Outcome::failure("could not move the local copy to the trash: " + made.reason);
  }
  if (std::rename(local.c_str(), destination.c_str()) != 0) {
    return Outcome::failure("could not move the local copy to the trash: " + errorText(errno));
  }
  trashedTo = destination;
  return Outcome::success();
}

void reportTrashed(const std::string& noteName, const std::string& trashedTo) {
  reportWarning(noteName + " is not in the remote store; the local copy was moved to " + trashedTo);
}

}  // namespace vesk
