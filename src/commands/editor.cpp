#include "commands/editor.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace

std::string chosenEditor() {
  for (const char* variable : {"VISUAL", "EDITOR"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return kDefaultEditor;
}

Outcome runEditor(const std::string& editor, const std::string& filePath) {
  std::vector<char> program(editor.begin(), editor.end());
  program.push_back('\0');
  std::vector<char> file(filePath.begin(), filePath.end());
  file.push_back('\0');
  char* arguments[] = {program.data(), file.data(), nullptr};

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
      posix_spawnp(&child, program.data(), nullptr, &attributes, arguments, environ);
  if (spawned == 0) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawnattr_destroy(&attributes);
  return spawned == 0 ? Outcome::success() : Outcome::failure(errorText(spawned));
}

}  // namespace vesk
