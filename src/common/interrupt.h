#pragma once

#include <signal.h>
#include <termios.h>

#include <mutex>

namespace vesk {

// SIGINT (Ctrl-C), SIGTERM, SIGHUP and SIGQUIT are handled in this one place. At start-up they are
// blocked, before any thread exists, so that every thread that vesk or its libraries start (the
// decrypting thread, libcurl's resolver) has them blocked too; one thread of this file waits for
// them and acts. By default a signal ends the run at once: a question's terminal is given its
// echo back, the temporary files that the run is writing are removed (so that no partial content
// is left beside the notes), the run's notice is said, and the process ends as the signal would
// have ended it. A signal that the caller of vesk ignores (nohup) stays ignored.
void installInterruptCleanup();

// The one line said on standard error when a signal stops the run, e.g. that running the command
// again goes on where it stopped; "" says nothing.
void interruptNotice(const char* line);

// The signal mask a child process starts with: the one vesk itself was started with.
sigset_t childSignalMask();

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

// Waits this long, or less when a signal asks the run to stop meanwhile.
void pauseUnlessStopped(double seconds);

// Ends the process by the signal that asked it to stop, after removing the listed temporary
// files; returns when no signal did.
void endByRequestedSignal();

// For its lifetime, vesk waits for an answer typed at the terminal: a signal ends the run at once
// (no transfer is there to stop), and when `saved` is given, the terminal gets those settings
// back first (the echo that a secret's question switched off).
class QuestionAsked {
 public:
  explicit QuestionAsked(const struct termios* saved);
  ~QuestionAsked();
  QuestionAsked(const QuestionAsked&) = delete;
  QuestionAsked& operator=(const QuestionAsked&) = delete;

 private:
  const struct termios* previous_;
};

// For its lifetime another program has the terminal (the editor): Ctrl-C and Ctrl-\ are its
// business, and vesk ignores SIGINT and SIGQUIT.
class InterruptsIgnored {
 public:
  InterruptsIgnored();
  ~InterruptsIgnored();
  InterruptsIgnored(const InterruptsIgnored&) = delete;
  InterruptsIgnored& operator=(const InterruptsIgnored&) = delete;
};

// Holds back the ending of the run by a signal for its lifetime, so that creating a temporary file
// and putting it on the list (or renaming it and taking it off) happen as one step.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

}  // namespace vesk
