/*
 * Stores the preview's placement and overlay marks and turns ink arrival times into latency
 * samples, each value under its own lock.
 */
#include "canvas_shared.hpp"

namespace brelvano::app {

void store_preview_placement(CanvasShared& shared, const core::PreviewPlacement& placement) {
  {
    std::lock_guard lock(shared.placement.lock);
    shared.placement.value = placement;
  }
  // Raised after the store, so a reader that sees the new number finds this placement or a later
  // one.
  shared.placement_generation.fetch_add(1, std::memory_order_seq_cst);
}

void store_preview_chrome(CanvasShared& shared, core::PreviewChrome chrome) {
  {
    std::lock_guard lock(shared.chrome.lock);
    std::swap(shared.chrome.value, chrome);
  }
  // `chrome` now holds the previous marks, freed outside the lock.
}

void mark_ink_pending(CanvasShared& shared, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(shared.ink_pending.lock);
  // The earliest instant stays: marks at 10 ms and 14 ms with a present at 30 ms give one sample
  // of 20.
  if (!shared.ink_pending.value) shared.ink_pending.value = now;
}

void record_ink_latency(CanvasShared& shared, std::chrono::steady_clock::time_point presented) {
  std::optional<std::chrono::steady_clock::time_point> pending;
  {
    std::lock_guard lock(shared.ink_pending.lock);
    pending = std::exchange(shared.ink_pending.value, std::nullopt);
  }
  if (!pending) return;
  const double ms = std::chrono::duration<double, std::milli>(presented - *pending).count();
  std::lock_guard lock(shared.ink_latency_ms.lock);
  // Once the list is full new samples are dropped. A present stamped before its mark counts as 0.
  if (shared.ink_latency_ms.value.size() < kMaxInkLatencySamples) {
    shared.ink_latency_ms.value.push_back(ms < 0.0 ? 0.0 : ms);
  }
}

}  // namespace brelvano::app
