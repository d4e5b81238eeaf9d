#pragma once

// What commands, the native Studio preview, the ink commands and the canvas
// render thread share, in parts with their own locks. The render thread only
// reads the placement, the chrome and the active flag; it takes the
// ink-pending instant and records the ink latency.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "brelvano/app/app_state.hpp"
#include "brelvano/core/preview_geometry.hpp"
#include "../preview/app_icons.hpp"

namespace brelvano::app {

struct PreviewView;  // runtime/preview/preview_view.hpp

inline constexpr std::size_t kMaxInkLatencySamples = 4096;

struct CanvasShared {
  // Where Studio shows the preview element; stored by set_preview_placement,
  // which then raises the generation (sequentially consistent, after the lock),
  // read by the render thread (generation first, acquire).
  Guarded<std::optional<core::PreviewPlacement>, RankedMutex<LockRank::preview>> placement;
  std::atomic<std::uint64_t> placement_generation{0};
  // Studio's overlay marks over the native preview, already sanitised.
  Guarded<core::PreviewChrome, RankedMutex<LockRank::preview>> chrome;
  // True while the native preview view exists.
  std::atomic<bool> active{false};
  // Frames the native view over the latest placement; posted to the main
  // thread after every accepted placement. Installed by the native preview;
  // while it is empty placements are only stored and counted.
  Guarded<std::function<void()>, std::mutex> place_preview_view;
  // The native preview's view in Studio's window. Main thread only: set by the preview's
  // set-up, taken out by its teardown.
  Guarded<std::shared_ptr<PreviewView>, std::mutex> view;
  // Application icons by window, for the preview's chips; outlives canvases.
  Guarded<AppIconTable, std::mutex> app_icons;
  // When ink points arrived that no frame has presented yet; the render thread
  // takes it after a present.
  Guarded<std::optional<std::chrono::steady_clock::time_point>, std::mutex> ink_pending;
  // Milliseconds from ink points to their present, at most 4096 samples.
  Guarded<std::vector<double>, std::mutex> ink_latency_ms;
  // The source textures the render thread holds, stored after each frame (for the
  // memory figures).
  std::atomic<std::uint32_t> source_textures{0};
};

// The placement replaced under its lock, then the generation raised.
void store_preview_placement(CanvasShared& shared, const core::PreviewPlacement& placement);
// The chrome slot replaced under its lock.
void store_preview_chrome(CanvasShared& shared, core::PreviewChrome chrome);
// Sets the ink-pending instant to `now` unless one is already waiting for a present.
void mark_ink_pending(CanvasShared& shared, std::chrono::steady_clock::time_point now);

// Called after each present: turns a pending ink instant into one sample.
void record_ink_latency(CanvasShared& shared, std::chrono::steady_clock::time_point presented);

}  // namespace brelvano::app
