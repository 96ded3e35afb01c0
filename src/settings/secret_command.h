#pragma once

#include <string>
#include <string_view>

#include "common/outcome.h"
#include "settings/settings.h"

namespace vesk {

// The secret in what a secret command printed: its first line, trimmed (pure).
std::string secretFromOutput(std::string_view output);

// Runs `command` with /bin/sh -c, its standard output through a pipe and its standard input and
// error the terminal's (a password manager may ask for its own passphrase), and gives the secret
// it printed. A failure names `key` and how the command failed, never what it printed.
Outcome runSecretCommand(const char* key, const std::string& command, std::string& secret);

// The setting that the chosen engine's secret comes from, for messages that say what to check:
// "GIT_TOKEN_CMD" or "vesk_PASS_CMD" when the secret itself is empty and its command is set,
// else "GIT_TOKEN" or "vesk_PASS" (pure).
const char* secretSetting(const Settings& settings, const std::string& engine);

// Fills the chosen engine's secret from its command when the secret itself is empty; a secret
// that is set means the command is not run.
Outcome fillSecretFromCommand(Settings& settings, const std::string& engine);

}  // namespace vesk
