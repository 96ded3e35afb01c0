#pragma once

#include <signal.h>

namespace vesk {

// Temporary files that a run is writing are removed when the run is ended by SIGINT (Ctrl-C),
// SIGTERM or SIGHUP, so that no partial content is left beside the notes. The handlers then end
// the process as the signal would have.
void installInterruptCleanup();

// Puts a temporary file on the list of files to remove on such a signal; gives its slot, or -1
// when the list is full (the file is then only removed the ordinary way).
int watchTemporaryFile(const char* path);
// Takes a file off the list, once it is renamed into place or removed.
void unwatchTemporaryFile(int slot);

// Holds back SIGINT, SIGTERM and SIGHUP for its lifetime, so that creating a temporary file and
// putting it on the list (or renaming it and taking it off) happen as one step.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace vesk
