#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/help.h"
#include "commands/commands.h"
#include "commands/run_store.h"
#include "common/files.h"
#include "common/interrupt.h"
#include "common/outcome.h"
#include "common/paths.h"
#include "common/report.h"
#include "common/text.h"
#include "settings/app_state.h"
#include "settings/engine_choice.h"
#include "settings/first_run.h"
#include "settings/secret_command.h"
#include "settings/settings_file.h"

namespace vesk {
namespace {

// Removes the saved settings, and the keys of encrypted stores with them (the passphrase opens a
// store's key again). A file that is not there counts as cleared.
bool clearConfig() {
  if (std::remove(app().configPath.c_str()) != 0 && errno != ENOENT) {
    reportError("could not remove " + escapeForTerminal(app().configPath) + ": " +
                errorText(errno));
    return false;
  }
  std::puts("Config cleared.");
  const std::string keyPath = storeKeyPath();
  if (std::remove(keyPath.c_str()) != 0) {
    if (errno == ENOENT) return true;
    reportError("could not remove " + escapeForTerminal(keyPath) + ": " + errorText(errno));
    return false;
  }
  std::printf("Removed %s; the store's passphrase brings it back.\n",
              escapeForTerminal(keyPath).c_str());
  return true;
}

// The exit status of a command line that lacks operands: what POSIX tools give a usage error.
constexpr int kUsageStatus = 2;

// Prints a usage line where usage errors go, on standard error.
int usage(const char* line) {
  reportNotice(line);
  return kUsageStatus;
}

// A mistyped option is a usage error, told before start-up: it needs no settings, and no
// dialogue should start for it.
int unknownOption(const std::string& argument) {
  const std::string text = unknownOptionText(escapeForTerminal(argument));
  std::fwrite(text.data(), 1, text.size(), stderr);
  return kUsageStatus;
}

bool run(const Command& command) {
  switch (command.kind) {
    case CommandKind::Edit:
      return editNote(command.operands[0]);
    case CommandKind::Help:
      showHelp();
      return true;
    case CommandKind::Version:
      std::puts("vesk " VESK_VERSION);
      return true;
    case CommandKind::Clear:
      return clearConfig();
    case CommandKind::Delete:
      return deleteNote(command.operands[0]);
    case CommandKind::DeleteUsage:
    case CommandKind::RenameUsage:
    case CommandKind::UnknownOption:
      return false;  // answered in main, with the usage status
    case CommandKind::Rename:
      return renameNote(command.operands[0], command.operands[1]);
    case CommandKind::Sync:
      return syncAll();
    case CommandKind::Push:
      return pushAll();
    case CommandKind::Status:
      return showStatus();
    case CommandKind::Encrypt:
      return encryptStore();
  }
  return false;
}

// The exit status of a run. What could not be written to standard output (a full disk, a closed
// pipe) fails the run.
int exitStatus(bool succeeded) {
  if (const int error = outputError(); error != 0) {
    reportError("could not write the output: " + errorText(error));
    succeeded = false;
  }
  return succeeded ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace
}  // namespace vesk

int main(int argc, char** argv) {
  using namespace vesk;
  // A closed pipe on standard output is a failed write (exit status 1), not a silent death.
  signal(SIGPIPE, SIG_IGN);
  // A parent that ignores SIGCHLD would leave no child's exit status to read: the secret command's
  // failure would pass unseen.
  signal(SIGCHLD, SIG_DFL);
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const Command command = parseCommandLine(arguments);
  // The version is answered before start-up: it needs no settings, no dialogue, no notes directory.
  if (command.kind == CommandKind::Version) return exitStatus(run(command));
  if (command.kind == CommandKind::UnknownOption) return unknownOption(command.operands[0]);

  installInterruptCleanup();
  const char* home = std::getenv("HOME");
  AppState& state = app();
  state.dataDir = joinPath(home != nullptr ? home : "", "vesk");
  state.configPath = joinPath(state.dataDir, "vesk.conf");
  makeDirectories(state.dataDir, 0700);

  loadConfig();
  bool saved = true;
  // A token command stands for the token: the dialogue would only ask again for what it gives.
  if (state.settings.GIT_TOKEN.empty() && state.settings.GIT_TOKEN_CMD.empty() &&
      state.settings.vesk_USER.empty()) {
    if (const Outcome dialogue = firstRun(); !dialogue) {
      reportError(dialogue.reason);
      saved = false;
    }
  }
  if (const Outcome engine = detectEngine(); !engine) {
    reportError(engine.reason);
    return EXIT_FAILURE;
  }

  if (command.kind == CommandKind::DeleteUsage) return usage("Usage: vesk -d NOTE");
  if (command.kind == CommandKind::RenameUsage) return usage("Usage: vesk -r OLD NEW");
  // The secret's command runs only for a command that talks to the store.
  if (command.kind != CommandKind::Help && command.kind != CommandKind::Clear &&
      command.kind != CommandKind::Status) {
    state.secretSetting = secretSetting(state.settings, state.engine);
    if (const Outcome secret = fillSecretFromCommand(state.settings, state.engine); !secret) {
      reportError(secret.reason);
      return exitStatus(false);
    }
  }
  // A settings file that could not be saved fails the run too, once the command has run.
  return exitStatus(run(command) && saved);
}
