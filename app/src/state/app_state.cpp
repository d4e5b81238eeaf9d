/*
 * Builds the application's shared state and turns a resolution index into a canvas size. The
 * constructor moves in what the caller supplies and allocates the remaining cells itself, several
 * of them behind a Guarded wrapper. The cells are held by shared pointer, so a holder can keep one
 * alive after the state is gone.
 */
#include "brelvano/app/app_state.hpp"

#include "brelvano/app/logging.hpp"
#include "brelvano/core/settings.hpp"
#include "runtime/canvas/canvas.hpp"
#include "runtime/canvas/canvas_shared.hpp"


namespace brelvano::app {
namespace {

void log_lock_fault(LockRank taken, LockRank held) {
  kStateLog.error("lock order: the {} lock taken while holding the {} lock", core::lock_rank_name(taken),
                  core::lock_rank_name(held));
}
// Installed with the state's code, before any state exists.
[[maybe_unused]] const bool kLockFaultsLogged = (lock_order::set_fault_reporter(&log_lock_fault), true);

}  // namespace

Runtime::Runtime() = default;
Runtime::Runtime(Runtime&&) noexcept = default;
Runtime& Runtime::operator=(Runtime&&) noexcept = default;
Runtime::~Runtime() = default;

// A null window server is replaced by the empty one. The settings cell is shared with whoever else
// holds it, while the session value is moved into a new cell created here.
AppState::AppState(capture::SharedBackend capture_backend, std::vector<capture::WindowInfo> test_pattern_windows,
                   std::filesystem::path folder, std::shared_ptr<SettingsCell> settings_cell,
                   core::Session session_value, std::chrono::steady_clock::time_point start,
                   capture::SharedWindowServer window_server_value)
    : capture(std::move(capture_backend)),
      window_server(window_server_value ? std::move(window_server_value) : capture::empty_window_server()),
      test_windows(std::make_shared<const std::vector<capture::WindowInfo>>(std::move(test_pattern_windows))),
      storage(std::move(folder)),
      settings(std::move(settings_cell)),
      session(std::make_shared<SessionCell>(std::move(session_value))),
      frames(std::make_shared<Guarded<FramesMap>>()),
      started_at(std::make_shared<Guarded<std::chrono::steady_clock::time_point>>(start)),
      related_frames(std::make_shared<Guarded<RelatedFramesMap>>()),
      thumbnail_subscription(std::make_shared<Guarded<ThumbnailSubscription>>()),
      canvas_shared(std::make_shared<CanvasShared>()),
      hidden_windows(std::make_shared<Guarded<std::set<capture::WindowId>, RankedSharedMutex<LockRank::member>>>()) {}

AppState::~AppState() = default;

// Index 0 gives 1280x720, 1 gives 1920x1080 and 2 gives 2560x1440, so the 16:9 shape is kept. The
// index is not clamped.
std::pair<std::uint32_t, std::uint32_t> canvas_size_for_resolution(std::uint32_t index) {
  return {1280 + 640 * index, 720 + 360 * index};
}

}  // namespace brelvano::app
