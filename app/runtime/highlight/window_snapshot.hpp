#pragma once

// The latest on-screen window list, shared with the highlight follower: the
// session's poll worker lists the windows on every tick anyway, so the
// follower can reuse that listing instead of asking the window server again.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "brelvano/capture/window_server.hpp"

namespace brelvano::app {

using SharedOnscreenList = std::shared_ptr<const capture::OnscreenList>;

struct WindowSnapshot {
  std::uint64_t generation = 0;  // 1 for the first publication; 0 before it
  SharedOnscreenList windows;    // front to back; none before the first publication
  std::chrono::steady_clock::time_point taken_at;
};

// One slot of the latest snapshot behind a short lock; any thread may
// publish and read.
class WindowSnapshotSlot {
 public:
  // Makes `windows` the current snapshot, one generation after the previous
  // one, taken now. The previous list is let go after the lock.
  void publish(SharedOnscreenList windows);
  // A copy of the current snapshot; the list stays alive for as long as the
  // copy holds it, whatever is published after.
  WindowSnapshot current() const;

 private:
  mutable std::mutex mutex_;
  WindowSnapshot snapshot_;
};

// The process-wide slot the poll worker publishes into and the follower reads.
WindowSnapshotSlot& window_snapshot_slot();

inline void publish_window_snapshot(SharedOnscreenList windows) {
  window_snapshot_slot().publish(std::move(windows));
}
inline WindowSnapshot current_window_snapshot() { return window_snapshot_slot().current(); }

}  // namespace brelvano::app
