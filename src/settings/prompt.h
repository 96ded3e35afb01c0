#pragma once

#include <string>

namespace vesk {

// Asks one question: writes the label and ": ", reads one line of standard input and returns it
// trimmed. For a secret, the terminal's echo is off while the line is typed.
std::string prompt(const std::string& label, bool secret);

}  // namespace vesk
