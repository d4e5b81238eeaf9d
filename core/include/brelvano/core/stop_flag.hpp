#pragma once
// A stop-once flag: set once, read without a lock, and a waiter on it wakes at once when
// it is set. For a worker's stop line, where the stopping side must never block and the
// worker sleeps between turns. Starts no threads.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace brelvano::core {

class StopFlag {
 public:
  // Sets the flag; true for the call that set it, false for every later one.
  bool stop() {
    bool first = false;
    {
      const std::scoped_lock lock(mutex_);
      first = !stopped_.exchange(true);
    }
    if (first) changed_.notify_all();
    return first;
  }

  [[nodiscard]] bool stopped() const { return stopped_.load(std::memory_order_acquire); }

  // Sleeps until the flag is set or `timeout` has passed; true when it is set.
  template <typename Rep, typename Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return stopped_.load(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> stopped_{false};
};

}  // namespace brelvano::core
