#include "brelvano/app/wiring.hpp"

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/compiled_config.hpp"
#include "brelvano/app/logging.hpp"
#include "brelvano/app/arguments.hpp"
#include "brelvano/app/setup.hpp"
#include "brelvano/app/studio_setup.hpp"
#include "brelvano/base/log.hpp"
#include "brelvano/capture_x11/x11_backend.hpp"
#include "brelvano/platform/icon_theme.hpp"
#include "runtime/analytics/consent.hpp"
#include "runtime/analytics/session_tracker.hpp"
#include "runtime/analytics/usage_runtime.hpp"
#include "runtime/call/call_program.hpp"
#include "runtime/canvas/theme_image_sweep.hpp"
#include "runtime/capture_exclusion_setup.hpp"
#include "runtime/combos/combo_hotkeys.hpp"
#include "runtime/highlight/highlight_actions.hpp"
#include "runtime/highlight/highlight_follow.hpp"
#include "runtime/hotkeys/combo_shortcut.hpp"
#include "runtime/hotkeys/hotkey_registry.hpp"
#include "runtime/poll/poll_program.hpp"
#include "runtime/remote/remote_runtime.hpp"
#include "runtime/remote/remote_state.hpp"
#include "runtime/session/session_lifecycle.hpp"
#include "runtime/thumbnails.hpp"
#include "runtime/tray/studio_window.hpp"
#include "runtime/tray/tray_menu.hpp"
#include "runtime/updater/update_thread.hpp"
#include "runtime/window_size/auto_fit.hpp"
#include "runtime/window_size/resize_steps.hpp"
#include "runtime/window_tools/window_tools_handler.hpp"
#include "runtime/window_tools/window_tools_thread.hpp"

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include <mutex>

namespace brelvano::app {
namespace {

// Made on the main thread at set-up, handed over to the call-detect thread.
struct SetupCallProbes {
  std::mutex lock;
  std::unique_ptr<platform::CallProbes> probes;
};
SetupCallProbes& setup_call_probes() {
  static SetupCallProbes holder;
  return holder;
}

}  // namespace

std::unique_ptr<platform::CallProbes> take_setup_call_probes() {
  auto& holder = setup_call_probes();
  const std::scoped_lock lock(holder.lock);
  return std::move(holder.probes);
}

void wire_setup_slots() {
  [[maybe_unused]] auto& slots = setup_slots();
  // One block per subsystem, each filling its own slots.

  // Capture: the X11 window backend. Without a display it is missing, and the
  // set-up step falls back to the test pattern.
  slots.make_window_backend = []() -> capture::SharedBackend {
    auto backend = capture_x11::X11CaptureBackend::create();
    if (!backend) {
      base::log_target("brelvano_app_lib::runtime::capture")
          ->warn("capture backend: X11 unavailable: {}", backend.error().message());
      return nullptr;
    }
    // Icons named by desktop entries come from the icon theme, on the main thread.
    (*backend)->set_icon_theme_lookup(
        [](const std::string& icon, std::uint32_t size) -> std::optional<capture_x11::IconImage> {
          auto pixels = platform::lookup_theme_icon(icon, size, std::chrono::seconds(2));
          if (!pixels) return std::nullopt;
          return capture_x11::IconImage{pixels->width, pixels->height, std::move(pixels->rgba)};
        });
    return *backend;
  };
  slots.window_server_for = [](const capture::SharedBackend& backend) -> capture::SharedWindowServer {
    const auto x11 = std::dynamic_pointer_cast<capture_x11::X11CaptureBackend>(backend);
    return x11 ? x11->window_server() : nullptr;
  };

  // The picker's thumbnails.
  slots.thumbnail_thread_main = thumbnail_thread_main;

  // Theme images: the sweep of those no theme uses, at set-up and after each settings change.
  slots.cleanup_theme_images = cleanup_theme_images;

  // Capture exclusion: the start value, the apply step, the publish step and the timer.
  install_capture_exclusion_slots(slots);

  // The session: the Presenter's close task and the placement step; the teardown at quit
  // and before a restart.
  slots.install_session_hooks = install_session_hooks;
  slots.teardown_session = [](const AppHandle&, AppState& state, bool keep_presenter) {
    teardown_session(state, keep_presenter);
  };
  // The highlight: the tab menu's handler and the observer, then the "highlight-follow" thread.
  slots.install_highlight_handlers = install_highlight_handlers;
  slots.highlight_follow_thread = highlight_follow_thread;

  // What the session's "session-poll" thread does every tick.
  install_poll_tick(make_program_poll_tick);

  // Studio: the window "main" with its view (automation allowed only when asked for), and
  // shown again on a second launch.
  slots.create_windows = [](const AppHandle& app) {
    StudioOptions options;
    if (const auto* studio = app->config().window(kStudioWindowLabel)) options.window = *studio;
    options.content_security_policy = app->config().content_security_policy;
    options.automation = automation_requested(original_arguments());
#ifndef NDEBUG
    options.developer_extras = true;
#endif
    if (auto window = open_studio_window(app, std::move(options)); !window) {
      log_target("brelvano_app_lib::studio")->error("studio: {}", window.error());
    }
  };
  slots.show_studio = [](const AppHandle& app) { show_studio_window(app); };

  // The menu-bar menu, and Studio's close button and focus: closing hides Studio into the
  // menu bar or quits, as the user chose.
  slots.install_tray_menu = [](const AppHandle& app) { return install_tray_menu(app); };
  slots.install_studio_window_handler = [](const AppHandle& app) { install_studio_window_handler(app); };
  slots.refresh_tray_menu = [](const AppHandle& app) { refresh_tray_menu(app); };

  // The floating remote: its start-up, the thread that keeps it in step with the session,
  // that thread's wake-up, and the user's show/hide toggle (the tray and the hot key).
  slots.install_remote = [](const AppHandle& app) { remote::start_floating_remote(app); };
  slots.wake_remote_thread = [](const AppHandle&) { remote::wake_remote_thread(); };
  slots.remote_thread = [](const AppHandle& app) { remote::remote_thread(app); };
  slots.toggle_remote_panel = [](const AppHandle& app) { remote::toggle_floating_remote_on_main(app); };

  // Usage statistics: the launch record, the sender's worker, the session's end at exit and
  // the quit flush.
  slots.track_app_launch = [](const AppHandle& app) {
    const auto state = app->try_state<AppState>();
    analytics::track_app_launch(state.get(), app->config().version, analytics::usage_queue(),
                                {&analytics::system_wall_clock(), &analytics::os_entropy()});
  };
  slots.usage_stats_worker = &analytics::usage_stats_worker;
  slots.track_session_end = [](const AppHandle& app) {
    const auto state = app->try_state<AppState>();
    if (!state) return;
    core::Settings settings;
    {
      const std::shared_lock lock(state->settings->lock);
      settings = state->settings->value;
    }
    SessionState snapshot;
    {
      const std::lock_guard lock(state->session->lock);
      snapshot = snapshot_session_state(state->session->value, settings);
    }
    analytics::track_session_analytics(snapshot);
  };
  slots.flush_usage_events_at_quit = &analytics::flush_usage_events_at_quit;

  // Updates: the daily check thread.
  slots.updater_thread_entry = &updater::updater_thread_entry;

  // Window tools: the thread that draws ink and blur boxes on the tool layers.
  slots.window_tools_thread = window_tools::window_tools_thread;
  // Window tools: the panels' event handler, installed before the thread starts.
  slots.install_window_tools_toolbar_handler = window_tools::install_window_tools_handler;

  // Hot keys: the desktop's key grabs, installed on the main thread by the set-up's rebuild;
  // the full rebuild at set-up and after each settings change; a combo's shortcut change.
  slots.rebuild_hotkeys = [](const AppHandle& app) {
    install_desktop_shortcuts(app);
    return rebuild_hotkeys(app);
  };
  install_reregister_combo_hotkeys(reregister_combo_hotkeys_in_registry);

  // Window fitting: automatic fits after layout changes, and the one step that puts a
  // resized window back (the session's teardown and a removed source use it).
  slots.auto_fit_thread = auto_fit_thread;
  install_restore_window_frame(
      [](AppState& state, const SavedFrame& saved) { return restore_window_frame(state, saved); });

  // Call detection: the probes' first connection to the sound server tells
  // the start-up line which microphone mode this system has.
  slots.microphone_probe_name = [] {
    auto& holder = setup_call_probes();
    const std::scoped_lock lock(holder.lock);
    if (!holder.probes) holder.probes = platform::make_call_probes();
    return holder.probes->microphone_probe_name();
  };
  // The call-detect thread owns the probes set-up made (new ones when it made none).
  slots.call_detection_thread = [](const AppHandle& app, core::Receiver<Wake> wake) {
    run_program_call_detection(app, std::move(wake), take_setup_call_probes());
  };
}

}  // namespace brelvano::app
