#pragma once

#include <string>

namespace vesk {

// Asks one question: writes the label and ": ", reads one line of standard input and returns it
// trimmed. For a secret, the terminal's echo is off while the line is typed.
std::string prompt(const std::string& label, bool secret);

// Asks for a secret that is used exactly as typed, a passphrase: only the line end is removed.
// At a terminal, echo goes off before the label is shown; piped, the answer is the next line of
// standard input. The caller wipes what it returns.
std::string promptSecret(const std::string& label);

}  // namespace vesk
