#include "settings/prompt.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "common/line_input.h"
#include "common/report.h"
#include "settings/whitespace.h"

namespace vesk {
namespace {

// The terminal's settings before echo was switched off, for the signal handler to put back.
struct termios savedTerminal;
volatile sig_atomic_t echoIsOff = 0;

constexpr std::array<int, 4> kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void restoreEchoAndDie(int signalNumber) {
  if (echoIsOff) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

// Switches echo off for its lifetime and makes sure an interrupt (Ctrl-C) or a hang-up while it
// is off still leaves the terminal echoing.
class EchoOff {
 public:
  EchoOff() {
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
    struct sigaction action {};
    action.sa_handler = restoreEchoAndDie;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      sigaction(kEndingSignals[i], &action, &previous_[i]);
    }
    struct termios quiet = savedTerminal;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    echoIsOff = 1;
    // TCSANOW, not TCSAFLUSH: answers typed ahead of this question must not be thrown away.
    if (tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) echoIsOff = 0;
    active_ = true;
  }
  ~EchoOff() {
    if (!active_) return;
    if (echoIsOff) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    echoIsOff = 0;
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  bool active_ = false;
  std::array<struct sigaction, kEndingSignals.size()> previous_{};
};

}  // namespace

std::string prompt(const std::string& label, bool secret) {
  std::fputs(label.c_str(), stdout);
  std::fputs(": ", stdout);
  flushOutput();
  std::string line;
  if (secret && isatty(STDIN_FILENO)) {
    {
      EchoOff hidden;
      line = readInputLine();
    }
    // The Enter key was not echoed either: end the screen line here.
    std::fputs("\n", stdout);
    flushOutput();
  } else {
    line = readInputLine();
  }
  return std::string(trimWhitespace(line));
}

}  // namespace vesk
