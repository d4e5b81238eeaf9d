/*
 * Connects the capture-exclusion record to the running program through two set-up slots. The first
 * loads the saved mode, installs the apply step, hooks session changes up to the record and gives
 * the windows their starting state; the second lends its thread to the allowance timer. The
 * closures hold the shell weakly and look it up at each use.
 */
#include "runtime/capture_exclusion_setup.hpp"

#include <chrono>

#include "brelvano/app/app_state.hpp"
#include "brelvano/core/json.hpp"
#include "brelvano/platform/main_thread.hpp"
#include "brelvano/app/setup.hpp"
#include "brelvano/app/studio_setup.hpp"
#include "runtime/capture_exclusion.hpp"

namespace brelvano::app {
namespace {

constexpr std::chrono::milliseconds kMainThreadWait{2000};

// The effects keep a plain pointer to this object, so it is never destroyed.
WindowCaptureExclusion& platform_windows() {
  static auto* windows = new X11WindowCaptureExclusion();
  return *windows;
}

CaptureExclusionEffects effects_for(const std::weak_ptr<Shell>& weak) {
  CaptureExclusionEffects effects;
  effects.windows = &platform_windows();
  effects.run_on_main = [](std::function<void()> job) { return platform::run_on_main(std::move(job), kMainThreadWait).has_value(); };
  effects.emit = [weak](const CaptureState& state) -> std::expected<void, EventError> {
    auto app = weak.lock();
    // Once the shell is gone the emit fails with this error, which the apply step only logs.
    if (!app) return std::unexpected(EventError(EventErrorKind::shutting_down));
    return app->events().emit("capture_state_changed", capture_state_json(state));
  };
  effects.refresh_tray_menu = [weak] {
    auto app = weak.lock();
    // The slot is looked up at each call, so a menu handler installed later is still found.
    if (app && setup_slots().refresh_tray_menu) setup_slots().refresh_tray_menu(app);
  };
  return effects;
}

}  // namespace

void install_capture_exclusion_slots(SetupSlots& slots) {
  slots.apply_capture_exclusion = [](const AppHandle& app) {
    auto& exclusion = capture_exclusion();
    const auto state = app->try_state<AppState>();
    // Stays in force when the shell has no program state.
    core::CaptureMode mode = core::CaptureMode::Automatic;
    if (state) {
      const std::shared_lock lock(state->settings->lock);
      mode = state->settings->value.captureMode;
    }
    exclusion.init(mode);
    // The record lives until the process ends and keeps the closure below; a strong handle in it
    // would keep the shell alive just as long.
    std::weak_ptr<Shell> weak = app;
    exclusion.set_apply([&exclusion, effects = effects_for(weak)](const CaptureState& changed) {
      apply_capture_exclusion(exclusion, effects, changed);
    });
    if (auto services = studio_services(app); services && state) {
      services->session_steps.refresh_capture_exclusion = [&exclusion, session = state->session] {
        bool presenting = false;
        {
          // Released before the refresh, which can end in a wait for the main thread; holding the
          // session lock there could block a main thread that needs it.
          const std::scoped_lock lock(session->lock);
          presenting = session->value.status == core::SessionStatus::Live ||
                       session->value.status == core::SessionStatus::Paused;
        }
        refresh_capture_exclusion(exclusion, presenting);
      };
    }
    // The windows start as the state says; nothing is sent for it.
    apply_sharing_type_on_main(exclusion, platform_windows());
  };
  slots.capture_timer_thread = [](const AppHandle& app) {
    std::weak_ptr<Shell> weak = app;
    // Occupies the calling thread until `stop_timer()` is called.
    capture_exclusion().run_timer([weak] {
      auto shell = weak.lock();
      if (shell && setup_slots().refresh_tray_menu) setup_slots().refresh_tray_menu(shell);
    });
  };
}

}  // namespace brelvano::app
