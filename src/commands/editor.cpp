#include "commands/editor.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "common/files.h"
#include "common/interrupt.h"

extern char** environ;

namespace vesk {
namespace {

// Descriptors are numbered lowest free first, and vesk has a few dozen open at most: none of its
// own lies above this.
constexpr int kHighestOwnDescriptor = 1024;

// The editor inherits no descriptor of vesk's beyond the standard three. libcurl's connections
// are close-on-exec already, but not the socket pair each of its multi handles keeps to wake
// itself; so everything open is marked here, whoever opened it.
void markDescriptorsCloseOnExec() {
  const long openMax = sysconf(_SC_OPEN_MAX);
  const int highest = openMax > 0 && openMax < kHighestOwnDescriptor ? static_cast<int>(openMax)
                                                                     : kHighestOwnDescriptor;
  for (int fd = STDERR_FILENO + 1; fd < highest; ++fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

bool isFileOtherThanDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// The directories that posix_spawnp searches: PATH, or the system's default when it is unset.
std::string searchPath() {
  if (const char* path = std::getenv("PATH"); path != nullptr) return path;
  const std::size_t size = confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return "";
  std::string defaults(size, '\0');
  confstr(_CS_PATH, defaults.data(), size);
  defaults.resize(size - 1);
  return defaults;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> editorCommand(
    const std::string& value, const std::function<bool(const std::string&)>& namesProgram) {
  if (namesProgram(value)) return {value};
  std::vector<std::string> words;
  for (std::size_t at = 0; at < value.size();) {
    if (isBlank(value[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < value.size() && !isBlank(value[end])) ++end;
    words.push_back(value.substr(at, end - at));
    at = end;
  }
  if (words.empty()) return {value};  // nothing but blanks: no program to name
  return words;
}

bool namesProgram(const std::string& name) {
  if (name.empty()) return false;
  if (name.find('/') != std::string::npos) return isFileOtherThanDirectory(name);
  const std::string path = searchPath();
  for (std::size_t at = 0;;) {
    const std::size_t end = std::min(path.find(':', at), path.size());
    const std::string directory = path.substr(at, end - at);
    // An empty element of PATH is the current directory.
    if (isFileOtherThanDirectory((directory.empty() ? "." : directory) + "/" + name)) return true;
    if (end == path.size()) return false;
    at = end + 1;
  }
}

std::string chosenEditor() {
  for (const char* variable : {"VISUAL", "EDITOR"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return kDefaultEditor;
}

Outcome runEditor(const std::vector<std::string>& command, const std::string& filePath) {
  std::vector<std::vector<char>> words;
  for (const std::string& word : command) words.emplace_back(word.begin(), word.end());
  words.emplace_back(filePath.begin(), filePath.end());
  std::vector<char*> arguments;
  for (std::vector<char>& word : words) {
    word.push_back('\0');
    arguments.push_back(word.data());
  }
  arguments.push_back(nullptr);

  // While the editor has the terminal, an interrupt is the editor's business: vesk waits for it
  // to end and then uploads what was saved. The editor itself gets the default handling back.
  const InterruptsIgnored editorsBusiness;

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGPIPE);  // vesk ignores it to see failed writes; the editor must not
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  const sigset_t unblocked = childSignalMask();
  posix_spawnattr_setsigmask(&attributes, &unblocked);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  markDescriptorsCloseOnExec();
  pid_t child = 0;
  const int spawned =
      posix_spawnp(&child, arguments[0], nullptr, &attributes, arguments.data(), environ);
  if (spawned == 0) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawnattr_destroy(&attributes);
  return spawned == 0 ? Outcome::success() : Outcome::failure(errorText(spawned));
}

}  // namespace vesk
