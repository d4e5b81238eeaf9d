#include "canvas_shared.hpp"

namespace brelvano::app {

void record_ink_latency(CanvasShared& shared, std::chrono::steady_clock::time_point presented) {
  std::optional<std::chrono::steady_clock::time_point> pending;
  {
    std::lock_guard lock(shared.ink_pending.lock);
    pending = std::exchange(shared.ink_pending.value, std::nullopt);
  }
  if (!pending) return;
  const double ms = std::chrono::duration<double, std::milli>(presented - *pending).count();
  std::lock_guard lock(shared.ink_latency_ms.lock);
  if (shared.ink_latency_ms.value.size() < kMaxInkLatencySamples) {
    shared.ink_latency_ms.value.push_back(ms < 0.0 ? 0.0 : ms);
  }
}

}  // namespace brelvano::app
