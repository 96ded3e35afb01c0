#include "common/interrupt.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace vesk {
namespace {

// A run writes at most a few files at once (a note, the sync record, the settings).
constexpr std::size_t kSlots = 16;

struct Slot {
  volatile sig_atomic_t active = 0;
  char path[PATH_MAX] = {};
};
std::array<Slot, kSlots> slots;

constexpr std::array<int, 3> kCleanupSignals = {SIGINT, SIGTERM, SIGHUP};

// While a StopOnInterrupt lives, the first signal is only noted here; the run stops on its own.
volatile sig_atomic_t stopping = 0;
volatile sig_atomic_t requestedSignal = 0;

void removeTemporaries() {
  for (Slot& slot : slots) {
    if (slot.active) unlink(slot.path);
  }
}

// The signal is held back here (inside its handler, or by InterruptsHeld): it ends the process
// as soon as it is let through.
void die(int signalNumber) {
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

// Async-signal-safe: only flags, unlink, signal and raise.
extern "C" void removeTemporariesAndDie(int signalNumber) {
  if (stopping && requestedSignal == 0) {
    requestedSignal = signalNumber;
    return;
  }
  removeTemporaries();
  die(signalNumber);
}

}  // namespace

void installInterruptCleanup() {
  struct sigaction action {};
  action.sa_handler = removeTemporariesAndDie;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : kCleanupSignals) sigaddset(&action.sa_mask, signalNumber);
  for (int signalNumber : kCleanupSignals) {
    struct sigaction previous {};
    // A signal the caller of vesk ignores (nohup) stays ignored.
    if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(signalNumber, &action, nullptr);
  }
}

int watchTemporaryFile(const char* path) {
  if (std::strlen(path) >= PATH_MAX) return -1;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].active) continue;
    std::strcpy(slots[i].path, path);
    slots[i].active = 1;  // set last: the handler only reads a whole path
    return static_cast<int>(i);
  }
  return -1;
}

InterruptsHeld::InterruptsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int signalNumber : kCleanupSignals) sigaddset(&held, signalNumber);
  sigprocmask(SIG_BLOCK, &held, &previous_);
}

InterruptsHeld::~InterruptsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

StopOnInterrupt::StopOnInterrupt() { stopping = 1; }

StopOnInterrupt::~StopOnInterrupt() {
  stopping = 0;
  if (requestedSignal != 0) endByRequestedSignal();
}

bool stopRequested() { return requestedSignal != 0; }

void endByRequestedSignal() {
  const int signalNumber = requestedSignal;
  if (signalNumber == 0) return;
  InterruptsHeld held;  // the list of temporaries must not change while it is walked
  removeTemporaries();
  die(signalNumber);
}

void unwatchTemporaryFile(int slot) {
  if (slot >= 0 && static_cast<std::size_t>(slot) < slots.size()) slots[slot].active = 0;
}

}  // namespace vesk
