#include "settings/prompt.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "common/interrupt.h"
#include "common/line_input.h"
#include "common/report.h"
#include "crypto/crypto_primitives.h"
#include "settings/whitespace.h"

namespace vesk {
namespace {

// Switches echo off for its lifetime; a signal that ends the run meanwhile (Ctrl-C, a hang-up)
// still leaves the terminal echoing.
class EchoOff {
 public:
  EchoOff() {
    if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    struct termios quiet = saved_;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    asked_.emplace(&saved_);
    // TCSANOW, not TCSAFLUSH: answers typed ahead of this question must not be thrown away.
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  struct termios saved_ {};
  bool active_ = false;
  std::optional<QuestionAsked> asked_;
};

// Shows the label where the answer is typed: on a line of its own, past any progress line.
void showLabel(const std::string& label) {
  beforeOwnLine();
  std::fputs(label.c_str(), stdout);
  std::fputs(": ", stdout);
  flushOutput();
}

// Reads a secret's line with echo off at a terminal, switched off before the label shows, so
// that nothing typed ahead of it appears on the screen.
std::string secretLine(const std::string& label) {
  if (!isatty(STDIN_FILENO)) {
    showLabel(label);
    return readInputLine();
  }
  std::string line;
  {
    EchoOff hidden;
    showLabel(label);
    line = readInputLine();
  }
  // The Enter key was not echoed either: end the screen line here.
  std::fputs("\n", stdout);
  flushOutput();
  return line;
}

}  // namespace

std::string prompt(const std::string& label, bool secret) {
  if (secret) {
    std::string line = secretLine(label);
    std::string answer(trimWhitespace(line));
    wipe(line);
    return answer;
  }
  showLabel(label);
  return std::string(trimWhitespace(readInputLine()));
}

std::string promptSecret(const std::string& label) {
  std::string line = secretLine(label);
  if (!isatty(STDIN_FILENO)) {
    // Piped in, the answer shows nowhere: what follows the question starts a line of its own.
    std::fputs("\n", stdout);
    flushOutput();
  }
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace vesk
