#include "common/interrupt.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <functional>
#include <thread>

#include "common/background_work.h"

namespace vesk {
namespace {

bool endingSignalsBlockedHere() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1 &&
         sigismember(&mask, SIGHUP) == 1;
}

// A signal taken by a thread that does not expect it (the decrypting thread, a library's
// resolver) would run vesk's handling there, beside the main thread's work: every thread keeps
// them blocked, and one thread of their own waits for them. Children start unblocked.
TEST(Interrupts, EveryThreadHasTheEndingSignalsBlockedAndChildrenStartWithout) {
  installInterruptCleanup();
  EXPECT_TRUE(endingSignalsBlockedHere());

  bool inBackgroundWork = false;
  {
    BackgroundWork work;
    work.submit([&inBackgroundWork]() -> std::function<void()> {
      inBackgroundWork = endingSignalsBlockedHere();
      return nullptr;
    });
    work.finish();
  }
  EXPECT_TRUE(inBackgroundWork);
  bool inPlainThread = false;
  std::thread([&inPlainThread] { inPlainThread = endingSignalsBlockedHere(); }).join();
  EXPECT_TRUE(inPlainThread);

  const sigset_t child = childSignalMask();
  EXPECT_EQ(sigismember(&child, SIGINT), 0);
  EXPECT_EQ(sigismember(&child, SIGTERM), 0);
}

}  // namespace
}  // namespace vesk
