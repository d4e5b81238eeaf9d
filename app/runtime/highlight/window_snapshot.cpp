/*
 * Keeps the newest window list in one mutex-guarded slot, from which readers copy a snapshot that
 * shares the list.
 */
#include "runtime/highlight/window_snapshot.hpp"

namespace brelvano::app {

void WindowSnapshotSlot::publish(SharedOnscreenList windows) {
  // Declared outside the locked scope, so that freeing an old list never holds up readers.
  SharedOnscreenList previous;
  {
    std::lock_guard lock(mutex_);
    snapshot_.generation += 1;
    snapshot_.taken_at = std::chrono::steady_clock::now();
    previous = std::exchange(snapshot_.windows, std::move(windows));
  }
}

WindowSnapshot WindowSnapshotSlot::current() const {
  std::lock_guard lock(mutex_);
  return snapshot_;
}

WindowSnapshotSlot& window_snapshot_slot() {
  static auto* slot = new WindowSnapshotSlot;  // read by workers until the process ends
  return *slot;
}

}  // namespace brelvano::app
