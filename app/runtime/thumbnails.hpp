#pragma once

// The "brelvano-thumbnails" worker: renders the windows Studio's picker shows,
// three at a time and each at most every 500 ms, and sends every picture as a
// `thumbnail_updated` event. Captured windows come from the capture backend as
// JPEG fitted into 320 x 320; test-pattern windows are drawn here as PNG.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/shell.hpp"
#include "brelvano/capture/types.hpp"

namespace brelvano::app {

// What the worker does to the world, so that its rounds can run on a fake clock.
class ThumbnailEnvironment {
 public:
  virtual ~ThumbnailEnvironment() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // Waits at most `timeout`; subscribe_thumbnails cuts it short.
  virtual void park_for(std::chrono::nanoseconds timeout) = 0;
  // Waits `duration`; nothing cuts it short.
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
  virtual std::expected<void, EventError> emit(const std::string& payload) = 0;
};

// The worker's own state and one round of its loop.
class ThumbnailWorker {
 public:
  explicit ThumbnailWorker(ThumbnailEnvironment& env) : env_(env) {}

  // One round: wait for work (no state yet, nothing subscribed, everything hidden, or
  // Studio in the menu bar: park up to 2 s), prune on a new subscription, choose up to
  // three due windows, render them, emit, and pace. `state` may be null.
  void run_round(const std::shared_ptr<AppState>& state);

 private:
  ThumbnailEnvironment& env_;
  std::map<capture::WindowId, std::chrono::steady_clock::time_point> last_rendered_;
  std::size_t cursor_ = 0;
  std::uint64_t last_generation_ = UINT64_MAX;
  // The backend may hold something for the stills it made (X11: redirected windows) that
  // it has not been told to let go of.
  bool stills_held_ = false;
};

// The pause after a round that watched n windows: 500 ms spread over ceil(n / 3)
// groups, at least 100 ms.
std::chrono::nanoseconds thumbnail_pace(std::size_t watched) noexcept;

// The PNG picture of a test-pattern window: its frame doubled and fitted into 320 a
// side, drawn at phase 0 as RGB.
capture::Thumbnail test_pattern_thumbnail(const capture::WindowInfo& window);

// {"window":…,"width":…,"height":…,"dataUrl":"data:image/…;base64,…"}
std::string thumbnail_update_json(capture::WindowId window, const capture::Thumbnail& picture);

// Cuts the worker's wait short, so that thumbnails just asked for (or shown again) are due
// at once; nothing when the worker has not started.
void wake_thumbnail_worker(AppState& state);

// The thread body for the set-up slot: registers the worker's wake-up and runs rounds
// for ever.
void thumbnail_thread_main(const AppHandle& app);

}  // namespace brelvano::app
