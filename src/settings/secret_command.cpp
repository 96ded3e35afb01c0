#include "settings/secret_command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/files.h"
#include "common/interrupt.h"
#include "crypto/crypto_primitives.h"
#include "settings/app_state.h"
#include "settings/whitespace.h"

extern char** environ;

namespace vesk {
namespace {

// A secret is one line; what a command prints past this is read and thrown away.
constexpr std::size_t kMaxSecretOutputBytes = 64 * 1024;

// Both ends of a pipe, closed on every way out and never inherited by another child.
class Pipe {
 public:
  Pipe() {
    if (pipe(ends_) != 0) {
      error_ = errno;
      ends_[0] = ends_[1] = -1;
      return;
    }
    fcntl(ends_[0], F_SETFD, FD_CLOEXEC);
    fcntl(ends_[1], F_SETFD, FD_CLOEXEC);
  }
  ~Pipe() {
    closeEnd(0);
    closeEnd(1);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int error() const { return error_; }
  int readEnd() const { return ends_[0]; }
  int writeEnd() const { return ends_[1]; }
  void closeEnd(int which) {
    if (ends_[which] >= 0) close(ends_[which]);
    ends_[which] = -1;
  }

 private:
  int ends_[2] = {-1, -1};
  int error_ = 0;
};

std::string failed(const char* key, const std::string& why) {
  return std::string(key) + " failed: " + why;
}

}  // namespace

std::string secretFromOutput(std::string_view output) {
  return std::string(trimWhitespace(output.substr(0, output.find('\n'))));
}

Outcome runSecretCommand(const char* key, const std::string& command, std::string& secret) {
  Pipe output;
  if (output.error() != 0) return Outcome::failure(failed(key, errorText(output.error())));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 gives the child a standard output without close-on-exec; the pipe's own ends close.
  posix_spawn_file_actions_adddup2(&actions, output.writeEnd(), STDOUT_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);  // vesk ignores it to see failed writes; the command must not
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // The command starts with the signals vesk was started with, none held back (a secret manager
  // asking for its own passphrase must see Ctrl-C).
  const sigset_t unblocked = childSignalMask();
  posix_spawnattr_setsigmask(&attributes, &unblocked);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char> commandText(command.begin(), command.end());
  commandText.push_back('\0');
  char shell[] = "/bin/sh";
  char flag[] = "-c";
  char* arguments[] = {shell, flag, commandText.data(), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, shell, &actions, &attributes, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    return Outcome::failure(failed(key, "could not start /bin/sh: " + errorText(spawned)));
  }
  output.closeEnd(1);  // so that the read ends when the command's side closes

  std::string printed;
  struct WipedOnEveryWayOut {
    std::string& bytes;
    ~WipedOnEveryWayOut() { wipe(bytes); }
  } wiped{printed};
  char chunk[4096];
  for (;;) {
    const ssize_t count = read(output.readEnd(), chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    const std::size_t room = kMaxSecretOutputBytes - printed.size();
    printed.append(chunk, std::min(room, static_cast<std::size_t>(count)));
  }
  int status = 0;
  pid_t waited = 0;
  while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited < 0) {
    // Its status cannot be read: what it printed may be an error message as well as a secret.
    return Outcome::failure(failed(key, "its exit status could not be read: " + errorText(errno)));
  }
  if (WIFSIGNALED(status)) {
    return Outcome::failure(failed(key, "ended by signal " + std::to_string(WTERMSIG(status))));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Outcome::failure(failed(key, "exit status " + std::to_string(WEXITSTATUS(status))));
  }
  secret = secretFromOutput(printed);
  if (secret.empty()) return Outcome::failure(failed(key, "no output"));
  return Outcome::success();
}

const char* secretSetting(const Settings& settings, const std::string& engine) {
  if (engine == kEngineGitHub) {
    return settings.GIT_TOKEN.empty() && !settings.GIT_TOKEN_CMD.empty() ? "GIT_TOKEN_CMD"
                                                                         : "GIT_TOKEN";
  }
  return settings.vesk_PASS.empty() && !settings.vesk_PASS_CMD.empty() ? "vesk_PASS_CMD"
                                                                       : "vesk_PASS";
}

Outcome fillSecretFromCommand(Settings& settings, const std::string& engine) {
  if (engine == kEngineGitHub) {
    if (!settings.GIT_TOKEN.empty() || settings.GIT_TOKEN_CMD.empty()) return Outcome::success();
    return runSecretCommand("GIT_TOKEN_CMD", settings.GIT_TOKEN_CMD, settings.GIT_TOKEN);
  }
  if (!settings.vesk_PASS.empty() || settings.vesk_PASS_CMD.empty()) return Outcome::success();
  return runSecretCommand("vesk_PASS_CMD", settings.vesk_PASS_CMD, settings.vesk_PASS);
}

}  // namespace vesk
