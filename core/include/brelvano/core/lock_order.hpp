#pragma once
// Ranked locks. Every lock of the program's shared state has a rank, and only the nestings
// in the pair table are allowed: a lock may be taken while the innermost held one is its
// pair's outer rank, or while none is held. In debug builds each thread remembers which
// ranks it holds, and any other nesting counts a fault and is reported; release builds
// carry plain locks.
#include <array>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string_view>

namespace brelvano::core {

enum class LockRank : std::uint8_t {
  runtime,       // the program's running parts
  session,       // the session model
  session_view,  // the session's view state, inside its session
  tool_state,    // the window tools' tool, copied by a session start
  preview,       // the parts of Studio's preview the render thread reads
  settings,
  member,        // every other member, one at a time
};

struct LockPair {
  LockRank outer;
  LockRank inner;
};

// The nestings the program needs; any other is a fault.
inline constexpr std::array<LockPair, 4> kLockPairs = {{
    {LockRank::runtime, LockRank::session},
    {LockRank::session, LockRank::session_view},
    {LockRank::session, LockRank::tool_state},
    {LockRank::session, LockRank::preview},
}};

constexpr bool nesting_allowed(LockRank outer, LockRank inner) {
  for (const auto& pair : kLockPairs) {
    if (pair.outer == outer && pair.inner == inner) return true;
  }
  return false;
}

std::string_view lock_rank_name(LockRank rank);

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
// Told of each fault, on the thread that made it: the rank taken and the innermost held.
// The program installs its log line here; without one a fault is only counted.
using FaultReporter = void (*)(LockRank taken, LockRank held);
void set_fault_reporter(FaultReporter reporter);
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

}  // namespace brelvano::core
