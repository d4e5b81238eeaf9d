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

// The exclusive side of a ranked lock, over either kind of mutex.
template <LockRank Rank, class Mutex>
class RankedLock {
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

 protected:
  Mutex mutex_;
};

template <LockRank Rank>
class RankedMutex : public RankedLock<Rank, std::mutex> {};

template <LockRank Rank>
class RankedSharedMutex : public RankedLock<Rank, std::shared_mutex> {
 public:
  void lock_shared() {
    lock_order::acquiring(Rank);
    this->mutex_.lock_shared();
  }
  bool try_lock_shared() {
    if (!this->mutex_.try_lock_shared()) return false;
    lock_order::acquiring(Rank);
    return true;
  }
  void unlock_shared() {
    this->mutex_.unlock_shared();
    lock_order::released(Rank);
  }
};

}  // namespace brelvano::app
