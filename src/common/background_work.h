#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vesk {

// Work done on a thread of its own while the caller goes on (decrypting notes while others
// arrive, say). Each piece of work gives back what is to be done with its result; that runs on
// the caller's thread, when the caller collects, so that only the work itself runs beside it.
// Where no thread can be started, the work runs at once on the caller's thread.
class BackgroundWork {
 public:
  using Work = std::function<std::function<void()>()>;

  BackgroundWork() = default;
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  // Hands `work` to the thread (started with the first piece).
  void submit(Work work);
  // Runs what each piece finished so far gave back, in the order they finished.
  void collect();
  // Waits for every piece handed over, running what each gave back.
  void finish();

 private:
  void run();

  std::thread thread_;
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Work> waiting_;                // handed over, not started
  std::deque<std::function<void()>> done_;  // given back, not collected
  std::size_t unfinished_ = 0;              // handed over, not given back
  bool stopping_ = false;
};

}  // namespace vesk
