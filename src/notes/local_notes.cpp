#include "notes/local_notes.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "common/digest.h"
#include "common/files.h"
#include "common/text.h"

namespace vesk {
namespace {

class DirectoryHandle {
 public:
  explicit DirectoryHandle(const std::string& path) : dir_(opendir(path.c_str())) {}
  ~DirectoryHandle() {
    if (dir_ != nullptr) closedir(dir_);
  }
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

void collect(const std::string& dataDir, const std::string& relative, LocalNotes& notes) {
  const std::string path = relative.empty() ? dataDir : dataDir + "/" + relative;
  const DirectoryHandle directory(path);
  if (directory.get() == nullptr) {
    notes.unreadable.emplace_back(path, Outcome::failure(errorText(errno)));
    return;
  }
  std::vector<std::string> subdirectories;
  errno = 0;
  while (const dirent* entry = readdir(directory.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string child = relative.empty() ? name : relative + "/" + name;
    struct stat info {};
    if (lstat((dataDir + "/" + child).c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      // Hidden folders (the trash, editors' and other tools' own) hold no notes; links to
      // folders are not followed, so no walk goes in circles or out of the data directory.
      if (name.front() != '.') subdirectories.push_back(child);
      continue;
    }
    if (!hasNoteSuffix(name)) continue;
    if (S_ISLNK(info.st_mode) && stat((dataDir + "/" + child).c_str(), &info) != 0) continue;
    if (S_ISREG(info.st_mode)) notes.names.push_back(child);
  }
  for (const std::string& subdirectory : subdirectories) collect(dataDir, subdirectory, notes);
}

}  // namespace

LocalNotes findLocalNotes(const std::string& dataDir) {
  LocalNotes notes;
  collect(dataDir, "", notes);
  std::sort(notes.names.begin(), notes.names.end());
  return notes;
}

LocalFiles localFilesOf(const std::string& dataDir, const LocalNotes& found,
                        const NoteBases& known) {
  LocalFiles files;
  auto add = [&](const std::string& name) {
    std::string id;
    if (blobIdOfFile(dataDir + "/" + name, id)) {
      files.emplace(name, std::move(id));
    } else {
      files.emplace(name, std::nullopt);
    }
  };
  for (const std::string& name : found.names) add(name);
  for (const auto& [name, base] : known) {
    if (files.count(name) != 0) continue;
    // Anything at the name (a link whose target is gone too) keeps the note from counting as
    // removed here.
    struct stat info {};
    if (lstat((dataDir + "/" + name).c_str(), &info) == 0) add(name);
  }
  return files;
}

}  // namespace vesk
