/*
 * Runs pieces of work one after another on a single thread and hands their follow-up functions
 * back to the caller's thread. A piece goes from waiting_ through run() into done_, and collect()
 * or finish() then runs what it returned. One mutex guards the queues, the count and the stop
 * flag.
 */
#include "common/background_work.h"

#include <system_error>
#include <utility>

namespace vesk {

BackgroundWork::~BackgroundWork() {
  if (!started_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // run() empties waiting_ before it ends, so this also waits for queued work; follow-ups not
  // collected by then are dropped unrun.
  thread_.join();
}

void BackgroundWork::submit(Work work) {
  if (!started_) {
    try {
      thread_ = std::thread([this] { run(); });
      started_ = true;
    } catch (const std::system_error&) {
      // No thread to be had: the work is done here and now.
      std::function<void()> then = work();
      if (then) then();
      return;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back(std::move(work));
    ++unfinished_;
  }
  changed_.notify_all();
}

void BackgroundWork::collect() {
  std::deque<std::function<void()>> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapped out under the lock but run without it, so a follow-up may itself call submit().
    finished.swap(done_);
  }
  for (std::function<void()>& then : finished) {
    if (then) then();
  }
}

void BackgroundWork::finish() {
  for (;;) {
    collect();
    std::unique_lock<std::mutex> lock(mutex_);
    if (unfinished_ == 0 && done_.empty()) return;
    changed_.wait(lock, [this] { return !done_.empty(); });
  }
}

void BackgroundWork::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // stopping, and nothing left
    Work work = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    std::function<void()> then = work();
    lock.lock();
    done_.push_back(std::move(then));
    --unfinished_;
    changed_.notify_all();
  }
}

}  // namespace vesk
