#include "brelvano/app/setup.hpp"

#include "brelvano/app/logging.hpp"
#include "brelvano/app/settings_folder.hpp"
#include "brelvano/app/settings_store.hpp"
#include "brelvano/base/threads.hpp"
#include "brelvano/base/main_thread.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "brelvano/platform/x_errors.hpp"
#include "runtime/analytics/usage_runtime.hpp"
#include "runtime/call/call_runtime.hpp"
#include "runtime/session/session_env.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

namespace brelvano::app {

namespace {

SetupSlots* g_slots = new SetupSlots();

std::once_flag g_window_tools_once;

// Starts one worker of the table: a missing body or a refused thread is one
// log line, and start-up goes on.
enum class Severity { warn, error };
void start_worker(const char* name, Severity severity, const char* failure_format,
                  std::function<void()> body) {
  std::expected<void, StartupError> started = std::unexpected(StartupError(StartupErrorKind::not_built));
  if (body) {
    auto spawned = base::spawn_detached(name, std::move(body));
    started = spawned ? std::expected<void, StartupError>()
                      : std::unexpected(StartupError(StartupErrorKind::thread, spawned.error().message()));
  }
  if (started) return;
  const auto text = fmt::format(fmt::runtime(failure_format), started.error().message());
  if (severity == Severity::warn) {
    kAppLog.warn("{}", text);
  } else {
    kAppLog.error("{}", text);
  }
}

}  // namespace

SetupSlots& setup_slots() { return *g_slots; }

std::expected<void, StartupError> setup_app(const AppHandle& app) {
  auto& slots = setup_slots();

  // X errors on the program's private connections (EGL's, the worker threads') are logged
  // from now on instead of ending the process: the window-tools thread may still draw into
  // a layer whose window the main thread is destroying.
  platform::install_x_error_logging();

  // 1-4. The settings folder.
  auto folder = resolve_settings_folder(folder_environment_from_process());
  if (!folder) return std::unexpected(StartupError(StartupErrorKind::settings_folder, folder.error().message()));
  prepare_settings_folder(*folder);

  // 5-7. Settings, canvas size, the empty session.
  std::shared_ptr<SettingsCell> settings;
  {
    const Storage storage(*folder);
    settings = std::make_shared<SettingsCell>(load_settings(storage));
  }
  const auto resolution = static_cast<std::uint32_t>(settings->value.outputResolution);
  const auto [width, height] = canvas_size_for_resolution(resolution);
  auto session = core::new_session(width, height);

  // 8. The capture backend: the test pattern only for exactly "test".
  const char* choice = std::getenv("BRELVANO_CAPTURE");
  const bool test_pattern = choice != nullptr && std::string_view(choice) == "test";
  capture::SharedBackend backend;
  if (test_pattern) {
    backend = std::make_shared<capture::TestPatternBackend>();
  } else if (slots.make_window_backend) {
    backend = slots.make_window_backend();
  }
  if (!backend) {
    kCaptureRuntimeLog.warn("capture backend: no window capture in this build; using the test pattern");
    backend = std::make_shared<capture::TestPatternBackend>();
  }

  capture::SharedWindowServer window_server;
  if (!test_pattern && slots.window_server_for) window_server = slots.window_server_for(backend);

  // 9-10. The test-pattern windows and the rest of AppState.
  auto state = std::make_shared<AppState>(backend, capture::list_test_pattern_windows(), *folder, settings,
                                          std::move(session), std::chrono::steady_clock::now(),
                                          std::move(window_server));

  // 11. Theme images no theme of the loaded settings uses; the sweep runs on its own thread.
  if (slots.cleanup_theme_images) {
    const std::shared_lock lock(state->settings->lock);
    slots.cleanup_theme_images(state->settings->value, state->storage.folder);
  }

  // 12. The backend line; the permission is asked only when it will print.
  if (kCaptureRuntimeLog.enabled(spdlog::level::info)) {
    kCaptureRuntimeLog.info("capture backend: {} (permission: {})", backend->name(),
                            capture::debug_string(backend->permission_state()));
  }

  // 13. Hand it to the shell; an earlier one stays.
  if (!app->manage(state)) {
    state.reset();
  }
  const auto managed = app->state<AppState>();

  // 14. The main thread.
  base::record_main_thread();

  // 15. Capture exclusion, applied once; the session's own hooks.
  if (slots.apply_capture_exclusion) slots.apply_capture_exclusion(app);
  if (slots.install_session_hooks) slots.install_session_hooks(app);

  // 16.
  start_worker("capture-timer", Severity::warn, "capture timer: {}",
               slots.capture_timer_thread ? std::function<void()>([app, body = slots.capture_timer_thread] { body(app); })
                                          : nullptr);

  // 17. Usage statistics: the build's key and host, the user's choice, the worker.
  analytics::start_usage_stats(app, slots.track_app_launch, slots.usage_stats_worker);

  // 18. Hot keys; what failed to register the rebuild has logged and announced itself.
  if (slots.rebuild_hotkeys) (void)slots.rebuild_hotkeys(app);

  // 19-20.
  start_worker("brelvano-thumbnails", Severity::error, "thumbnail worker failed to start: {}",
               slots.thumbnail_thread_main
                   ? std::function<void()>([app, body = slots.thumbnail_thread_main] { body(app); })
                   : nullptr);
  start_worker("brelvano-updater", Severity::error, "updater worker failed to start: {}",
               slots.updater_thread_entry
                   ? std::function<void()>([app, body = slots.updater_thread_entry] { body(app); })
                   : nullptr);

  // 21. Window tools.
  {
    auto [sender, receiver] = core::make_channel<WindowToolsMessage>();
    bool filled = false;
    std::call_once(g_window_tools_once, [&] {
      install_window_tools_sender(
          [sender = std::move(sender)](WindowToolsMessage message) { return sender.send(std::move(message)); });
      filled = true;
    });
    if (filled) {
      if (slots.install_window_tools_toolbar_handler) slots.install_window_tools_toolbar_handler(app);
      auto shared_receiver = std::make_shared<core::Receiver<WindowToolsMessage>>(std::move(receiver));
      start_worker("window-tools", Severity::error, "window tools thread: {}",
                   slots.window_tools_thread
                       ? std::function<void()>([app, body = slots.window_tools_thread, shared_receiver] {
                           body(app, std::move(*shared_receiver));
                         })
                       : nullptr);
    }
  }

  // 22. Highlight.
  if (slots.install_highlight_handlers) slots.install_highlight_handlers(app);
  start_worker("highlight-follow", Severity::error, "could not start the highlight thread: {}",
               slots.highlight_follow_thread
                   ? std::function<void()>([app, body = slots.highlight_follow_thread] { body(app); })
                   : nullptr);

  // 23. Call runtime.
  {
    app->manage(std::make_shared<CallRuntime>());
    auto [sender, receiver] = core::make_channel<Wake>();
    if (auto runtime = app->try_state<CallRuntime>()) {
      const std::scoped_lock lock(runtime->wake_sender.lock);
      runtime->wake_sender.value = std::move(sender);
    }
    std::weak_ptr<Shell> weak = app;
    app->listen("session_state_changed", [weak](const std::string&) { notify_call_runtime(weak.lock()); });
    if (kAppLog.enabled(spdlog::level::info)) {
      kAppLog.info("call detection: {} (mic: {})", "on",
                   slots.microphone_probe_name ? slots.microphone_probe_name() : std::string("none"));
    }
    auto shared_receiver = std::make_shared<core::Receiver<Wake>>(std::move(receiver));
    start_worker("call-detect", Severity::warn, "call detection thread: {}",
                 slots.call_detection_thread
                     ? std::function<void()>([app, body = slots.call_detection_thread, shared_receiver] {
                         body(app, std::move(*shared_receiver));
                       })
                     : nullptr);
  }

  // 24. Automatic fitting.
  {
    auto [sender, receiver] = core::make_channel<Wake>();
    {
      const std::scoped_lock lock(managed->auto_fit_wake.lock);
      managed->auto_fit_wake.value = std::move(sender);
    }
    std::weak_ptr<AppState> weak_state = managed;
    app->listen("session_state_changed", [weak_state](const std::string&) {
      if (auto locked = weak_state.lock()) {
        const std::scoped_lock lock(locked->auto_fit_wake.lock);
        if (locked->auto_fit_wake.value) locked->auto_fit_wake.value->send(Wake{});
      }
    });
    auto shared_receiver = std::make_shared<core::Receiver<Wake>>(std::move(receiver));
    start_worker("window-autofit", Severity::warn, "auto-fit thread: {}",
                 slots.auto_fit_thread ? std::function<void()>([app, body = slots.auto_fit_thread, shared_receiver] {
                   body(app, std::move(*shared_receiver));
                 })
                                       : nullptr);
  }

  // 25. The menu-bar menu.
  {
    std::expected<void, StartupError> tray = slots.install_tray_menu
                                                 ? slots.install_tray_menu(app)
                                                 : std::unexpected(StartupError(StartupErrorKind::not_built));
    if (!tray) kAppLog.warn("tray icon unavailable: {}", tray.error());
  }

  // 26. Studio's window events.
  if (app->window("main") != nullptr && slots.install_studio_window_handler) {
    slots.install_studio_window_handler(app);
  }

  // 27. The menu follows the session, even without a tray icon.
  if (slots.refresh_tray_menu) {
    app->listen("session_state_changed", [app_weak = std::weak_ptr<Shell>(app), refresh = slots.refresh_tray_menu](
                                             const std::string&) {
      if (auto shell = app_weak.lock()) refresh(shell);
    });
  }

  // 28. The floating remote.
  if (slots.install_remote) slots.install_remote(app);
  if (slots.wake_remote_thread) {
    app->listen("session_state_changed", [app_weak = std::weak_ptr<Shell>(app), wake = slots.wake_remote_thread](
                                             const std::string&) {
      if (auto shell = app_weak.lock()) wake(shell);
    });
  }
  start_worker("remote", Severity::error, "could not start the remote thread: {}",
               slots.remote_thread ? std::function<void()>([app, body = slots.remote_thread] { body(app); }) : nullptr);

  // The last line of set-up: what follows runs from the event loop.
  kAppLog.info("set-up finished");
  return {};
}

}  // namespace brelvano::app
