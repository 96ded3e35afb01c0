#include "common/interrupt.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

namespace vesk {
namespace {

// A run writes at most a few files at once (a note, the sync record, the settings).
constexpr std::size_t kSlots = 16;

struct Slot {
  bool active = false;
  char path[PATH_MAX] = {};
};
std::array<Slot, kSlots> slots;  // guarded by fileListLock()

constexpr std::array<int, 4> kHandledSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Taken while the list of temporary files changes, and by the ending of the run while it walks
// the list; recursive, since a run that holds it back may end itself.
std::recursive_mutex& fileListLock() {
  static std::recursive_mutex lock;
  return lock;
}

// What the signals find when they come; guarded by stateLock.
std::mutex stateLock;
std::condition_variable stopChanged;
int stopScopes = 0;
int questions = 0;
const struct termios* savedTerminal = nullptr;
int ignoringScopes = 0;
std::string notice;
std::atomic<int> requestedSignal{0};

sigset_t handledSignals;
sigset_t startMask;
bool installed = false;

void writeAll(const std::string& text) {
  const char* data = text.data();
  std::size_t size = text.size();
  while (size > 0) {
    const ssize_t count = write(STDERR_FILENO, data, size);
    if (count <= 0) return;
    data += count;
    size -= static_cast<std::size_t>(count);
  }
}

// Lets the signal through to this thread with its default action, which ends the process.
[[noreturn]] void die(int signalNumber) {
  signal(signalNumber, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signalNumber);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(signalNumber);
  _exit(128 + signalNumber);  // a signal whose default action does not end the process
}

// Ends the run by a signal, from whichever thread.
[[noreturn]] void endNow(int signalNumber) {
  const std::lock_guard<std::recursive_mutex> files(fileListLock());
  std::string line;
  {
    const std::lock_guard<std::mutex> state(stateLock);
    if (savedTerminal != nullptr) tcsetattr(STDIN_FILENO, TCSANOW, savedTerminal);
    if (!notice.empty()) {
      // A question's line stays; a progress line gives way.
      const char* before = questions > 0 ? "\n" : isatty(STDERR_FILENO) ? "\r\033[K" : "";
      line = before + notice + "\n";
    }
  }
  for (Slot& slot : slots) {
    if (slot.active) unlink(slot.path);
  }
  writeAll(line);
  die(signalNumber);
}

void waitForSignals() {
  for (;;) {
    int signalNumber = 0;
    if (sigwait(&handledSignals, &signalNumber) != 0) continue;
    {
      const std::lock_guard<std::mutex> state(stateLock);
      if (ignoringScopes > 0 && (signalNumber == SIGINT || signalNumber == SIGQUIT)) continue;
      if (stopScopes > 0 && questions == 0 && signalNumber != SIGQUIT && requestedSignal == 0) {
        requestedSignal = signalNumber;
        stopChanged.notify_all();
        continue;
      }
    }
    endNow(signalNumber);
  }
}

}  // namespace

void installInterruptCleanup() {
  if (installed) return;
  pthread_sigmask(SIG_SETMASK, nullptr, &startMask);
  sigemptyset(&handledSignals);
  for (int signalNumber : kHandledSignals) {
    struct sigaction previous {};
    // A signal the caller of vesk ignores (nohup) stays ignored.
    if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
      continue;
    }
    sigaddset(&handledSignals, signalNumber);
  }
  pthread_sigmask(SIG_BLOCK, &handledSignals, nullptr);
  try {
    std::thread(waitForSignals).detach();
    installed = true;
  } catch (const std::system_error&) {
    // No thread to wait for them: the signals keep their default actions.
    pthread_sigmask(SIG_SETMASK, &startMask, nullptr);
  }
}

void interruptNotice(const char* line) {
  const std::lock_guard<std::mutex> state(stateLock);
  notice = line;
}

sigset_t childSignalMask() {
  if (installed) return startMask;
  sigset_t current;
  pthread_sigmask(SIG_SETMASK, nullptr, &current);
  return current;
}

int watchTemporaryFile(const char* path) {
  if (std::strlen(path) >= PATH_MAX) return -1;
  const std::lock_guard<std::recursive_mutex> files(fileListLock());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].active) continue;
    std::strcpy(slots[i].path, path);
    slots[i].active = true;
    return static_cast<int>(i);
  }
  return -1;
}

void unwatchTemporaryFile(int slot) {
  const std::lock_guard<std::recursive_mutex> files(fileListLock());
  if (slot >= 0 && static_cast<std::size_t>(slot) < slots.size()) slots[slot].active = false;
}

InterruptsHeld::InterruptsHeld() : lock_(fileListLock()) {}

InterruptsHeld::~InterruptsHeld() = default;

StopOnInterrupt::StopOnInterrupt() {
  const std::lock_guard<std::mutex> state(stateLock);
  ++stopScopes;
}

StopOnInterrupt::~StopOnInterrupt() {
  {
    const std::lock_guard<std::mutex> state(stateLock);
    --stopScopes;
  }
  endByRequestedSignal();
}

bool stopRequested() { return requestedSignal != 0; }

void pauseUnlessStopped(double seconds) {
  if (seconds <= 0) return;
  std::unique_lock<std::mutex> state(stateLock);
  stopChanged.wait_for(state, std::chrono::duration<double>(seconds),
                       [] { return requestedSignal != 0; });
}

void endByRequestedSignal() {
  const int signalNumber = requestedSignal;
  if (signalNumber != 0) endNow(signalNumber);
}

QuestionAsked::QuestionAsked(const struct termios* saved) {
  const std::lock_guard<std::mutex> state(stateLock);
  ++questions;
  previous_ = savedTerminal;
  if (saved != nullptr) savedTerminal = saved;
}

QuestionAsked::~QuestionAsked() {
  const std::lock_guard<std::mutex> state(stateLock);
  --questions;
  savedTerminal = previous_;
}

InterruptsIgnored::InterruptsIgnored() {
  const std::lock_guard<std::mutex> state(stateLock);
  ++ignoringScopes;
}

InterruptsIgnored::~InterruptsIgnored() {
  const std::lock_guard<std::mutex> state(stateLock);
  --ignoringScopes;
}

}  // namespace vesk
