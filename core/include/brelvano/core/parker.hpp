#pragma once
// A parker: one thread sleeps in it until another wakes it or a deadline passes. A wake
// that comes while nobody sleeps is kept (one permit, never more), so a wake between a
// thread's last look at its work and its next park is never lost. Starts no threads.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace brelvano::core {

class Parker {
 public:
  // Wakes the sleeper, or the next park when nobody sleeps now.
  void unpark() {
    {
      const std::scoped_lock lock(mutex_);
      permit_ = true;
    }
    woken_.notify_all();
  }

  // Sleeps until woken or until `timeout` has passed; true when woken. Takes the permit.
  template <typename Rep, typename Period>
  bool park_for(std::chrono::duration<Rep, Period> timeout) {
    return park_until(std::chrono::steady_clock::now() + timeout);
  }
  bool park_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    const bool woken = woken_.wait_until(lock, deadline, [&] { return permit_; });
    permit_ = false;
    return woken;
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool permit_ = false;
};

}  // namespace brelvano::core
