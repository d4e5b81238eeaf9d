/*
 * Builds the loop's environment from the application's state and runs the loop on the calling
 * thread until the wake channel disconnects. Settings, the onboarding marker, events and the menu
 * are reached through callbacks, which look up their target at each call.
 */
#include "runtime/call/call_program.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <shared_mutex>

#include "brelvano/app/setup.hpp"
#include "commands/app_info.hpp"
#include "runtime/analytics/usage_queue.hpp"
#include "runtime/call/call_detect_loop.hpp"
#include "runtime/call/call_runtime.hpp"
#include "runtime/call/standby_presenter.hpp"
#include "runtime/capture_exclusion.hpp"

namespace brelvano::app {

void run_program_call_detection(const AppHandle& app, core::Receiver<Wake> wake,
                                std::unique_ptr<platform::CallProbes> probes) {
  auto runtime = app ? app->try_state<CallRuntime>() : nullptr;
  auto state = app ? app->try_state<AppState>() : nullptr;
  // Without both states there is nothing to read or publish to, so the thread body ends before any
  // probes are made.
  if (!runtime || !state) {
    kCallLog.warn("call detection: app state missing");
    return;
  }
  if (!probes) probes = platform::make_call_probes();

  CallLoopEnv env;
  env.runtime = runtime;
  env.probes = std::move(probes);
  env.standby = program_standby_driver(StandbyEnv{state, runtime, standby_canvas_opener(app)});
  std::weak_ptr<AppState> weak_state = state;
  env.read_settings = [weak_state] {
    CallLoopSettings settings;
    if (auto locked = weak_state.lock()) {
      // Both flags are copied under one shared lock, so they belong to the same version of the
      // settings.
      std::shared_lock lock(locked->settings->lock);
      settings.open_presenter_on_call = locked->settings->value.openPresenterOnCall;
      settings.open_presenter_at_launch = locked->settings->value.openPresenterAtLaunch;
    }
    return settings;
  };
  env.onboarding_marker_exists = [weak_state] {
    auto locked = weak_state.lock();
    return locked && onboarding_marker_exists(locked->storage);
  };
  env.update_capture_exclusion = [](bool in_call) { (void)capture_exclusion().set_in_call(in_call); };
  // The callbacks hold the shell weakly and so don't prolong its life; a successful lock keeps it
  // alive for that one call. Once it is gone, emit returns an error text, which the publisher
  // logs.
  std::weak_ptr<Shell> weak_app = app;
  env.sinks.emit = [weak_app](const std::string& json) -> std::expected<void, std::string> {
    auto shell = weak_app.lock();
    if (!shell) return std::unexpected(std::string("the program is shutting down"));
    auto sent = shell->events().emit("call_state_changed", json);
    if (!sent) return std::unexpected(fmt::format("{}", sent.error()));
    return {};
  };
  env.sinks.refresh_tray_menu = [weak_app] {
    // The slot is read at each refresh, not captured here, and an empty one means no refresh.
    const auto& refresh = setup_slots().refresh_tray_menu;
    if (!refresh) return;
    if (auto shell = weak_app.lock()) refresh(shell);
  };
  env.sinks.track_call_detected = [](bool in_call, std::optional<std::string_view> app_name) {
    analytics::track_call_detected(in_call, app_name);
  };
  env.now = steady_call_clock();
  // Lets detection skip this program's own microphone use and windows.
  env.own_pid = static_cast<std::uint32_t>(::getpid());

  // The environment is moved into the loop, so every member has to be set before this.
  CallDetectLoop loop(std::move(env));
  run_call_detection(loop, wake);
}

}  // namespace brelvano::app
