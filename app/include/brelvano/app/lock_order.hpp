#pragma once

// The locks of AppState's members. In debug builds each remembers, per
// thread, which of them are held, and a lock taken while another is held is
// logged as a fault, except the one allowed pair: the session inside the
// runtime. Release builds carry plain locks.

#include <cstdint>
#include <mutex>
#include <shared_mutex>

namespace brelvano::app {

enum class LockRank : std::uint8_t { runtime, session, settings, member };

namespace lock_order {
#ifdef NDEBUG
inline constexpr bool kChecked = false;
inline void acquiring(LockRank) {}
inline void released(LockRank) {}
#else
inline constexpr bool kChecked = true;
void acquiring(LockRank rank);
void released(LockRank rank);
#endif
// How many faults were seen in this process (tests).
std::uint64_t faults();
}  // namespace lock_order

template <LockRank Rank>
class RankedMutex {
 public:
  void lock() {
    lock_order::acquiring(Rank);
    mutex_.lock();
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    lock_order::acquiring(Rank);
    return true;
  }
  void unlock() {
    mutex_.unlock();
    lock_order::released(Rank);
  }

 private:
  std::mutex mutex_;
};

template <LockRank Rank>
class RankedSharedMutex {
 public:
  void lock() {
    lock_order::acquiring(Rank);
    mutex_.lock();
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    lock_order::acquiring(Rank);
    return true;
  }
  void unlock() {
    mutex_.unlock();
    lock_order::released(Rank);
  }
  void lock_shared() {
    lock_order::acquiring(Rank);
    mutex_.lock_shared();
  }
  bool try_lock_shared() {
    if (!mutex_.try_lock_shared()) return false;
    lock_order::acquiring(Rank);
    return true;
  }
  void unlock_shared() {
    mutex_.unlock_shared();
    lock_order::released(Rank);
  }

 private:
  std::shared_mutex mutex_;
};

}  // namespace brelvano::app
