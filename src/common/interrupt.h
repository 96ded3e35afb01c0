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

// For its lifetime, the first SIGINT, SIGTERM or SIGHUP does not end the process: it is noted, the
// transfers see it (stopRequested) and end, and the run saves what it has finished before it ends
// as the signal would have (endByRequestedSignal, at the latest when this object goes). A second
// signal ends the process at once.
class StopOnInterrupt {
 public:
  StopOnInterrupt();
  ~StopOnInterrupt();
  StopOnInterrupt(const StopOnInterrupt&) = delete;
  StopOnInterrupt& operator=(const StopOnInterrupt&) = delete;
};

// Whether a signal asked the run to stop.
bool stopRequested();

// Ends the process by the signal that asked it to stop, after removing the listed temporary
// files; returns when no signal did.
void endByRequestedSignal();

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
