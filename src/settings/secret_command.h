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

// Fills the chosen engine's secret from its command when the secret itself is empty; a secret
// that is set means the command is not run.
Outcome fillSecretFromCommand(Settings& settings, const std::string& engine);

}  // namespace vesk
