#pragma once

// The set-up step: runs once on the main thread before the event loop, turns
// an empty process into the running program, and starts every worker. The
// workers' bodies belong to their subsystems and plug in through the slots
// below; a slot that is empty is a worker this build does not have, logged as
// a worker that cannot start, and start-up goes on.

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/command_error.hpp"
#include "brelvano/app/emitters.hpp"
#include "brelvano/app/shell.hpp"
#include "brelvano/app/startup_error.hpp"
#include "brelvano/core/channel.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace brelvano::app {

using ThreadBody = std::function<void(const AppHandle&)>;
template <typename Message>
using ChannelThreadBody = std::function<void(const AppHandle&, core::Receiver<Message>)>;
using Hook = std::function<void(const AppHandle&)>;
// The hot-key registry's full rebuild from the live settings and the saved combos: nothing,
// or invalidArgument "Some hotkeys are unavailable: {}". It never stops its caller.
using RebuildHotkeys = std::function<std::expected<void, CommandError>(const AppHandle&)>;
// The sweep of theme images that no theme of `settings` uses, in the settings folder: starts
// its own detached thread and returns at once.
using CleanupThemeImages = std::function<void(const core::Settings& settings, const std::filesystem::path& folder)>;

struct SetupSlots {
  // Before set-up: the shell's windows from the window definitions (Studio, "main").
  Hook create_windows;
  // A second launch: show Studio.
  Hook show_studio;

  // Step 8: the window-capture backend of this desktop (X11).
  std::function<capture::SharedBackend()> make_window_backend;
  // The window server beside that backend (none: the program sees no windows).
  std::function<capture::SharedWindowServer(const capture::SharedBackend&)> window_server_for;
  CleanupThemeImages cleanup_theme_images;  // step 11, and after each settings change
  Hook apply_capture_exclusion;   // step 15
  Hook install_session_hooks;     // step 15: the Presenter's close task, the placement step
  ThreadBody capture_timer_thread;  // step 16
  Hook track_app_launch;            // step 17
  ThreadBody usage_stats_worker;    // step 17
  RebuildHotkeys rebuild_hotkeys;   // step 18, and after each settings change
  ThreadBody thumbnail_thread_main; // step 19
  ThreadBody updater_thread_entry;  // step 20
  Hook install_window_tools_toolbar_handler;              // step 21
  ChannelThreadBody<WindowToolsMessage> window_tools_thread;  // step 21
  Hook install_highlight_handlers;  // step 22
  ThreadBody highlight_follow_thread;
  std::function<std::string()> microphone_probe_name;  // step 23.4
  ChannelThreadBody<Wake> call_detection_thread;       // step 23
  ChannelThreadBody<Wake> auto_fit_thread;             // step 24
  std::function<std::expected<void, StartupError>(const AppHandle&)> install_tray_menu;  // step 25
  Hook install_studio_window_handler;  // step 26
  Hook refresh_tray_menu;              // step 27 listener
  Hook install_remote;                 // step 28: saved position, handlers, Studio observer
  Hook wake_remote_thread;             // step 28 listener
  ThreadBody remote_thread;            // step 28
  // On the main thread: shows the floating remote when hidden, hides it when shown (the
  // user's choice). The tray and the hot key's remote toggle call it.
  Hook toggle_remote_panel;

  // At the loop's end and before a restart.
  std::function<void(const AppHandle&, AppState&, bool keep_presenter)> teardown_session;
  Hook track_session_end;
  Hook flush_usage_events_at_quit;
};

// The process-wide slots; filled before `run`.
SetupSlots& setup_slots();

// The set-up step. Its one failure: the settings folder cannot be resolved.
std::expected<void, StartupError> setup_app(const AppHandle& app);

}  // namespace brelvano::app
