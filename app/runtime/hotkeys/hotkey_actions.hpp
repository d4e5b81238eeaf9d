#pragma once

// The nine things a global shortcut does to the session, shared with the floating remote
// (its next-layout button runs NextLayout here) and the menu-bar menu (the remote toggle).
// Each blocks on the session lock in short sections and publishes after releasing it: run
// them on a blocking-pool thread, never on the main thread.

#include <expected>
#include <functional>
#include <string>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/command_error.hpp"
#include "brelvano/app/shell.hpp"
#include "runtime/session/session_env.hpp"

namespace brelvano::app {

// What the actions ask of the shell beyond the session; both return at once.
struct HotkeyShell {
  // Shows, un-minimises and focuses Studio.
  std::function<void()> show_studio;
  // Flips the floating remote on the main thread; false when the main thread cannot be reached.
  std::function<bool()> toggle_remote_panel;
};

// The program's: the show_studio slot and the toggle_remote_panel hook posted to the main
// thread (an empty hook does nothing there).
HotkeyShell program_hotkey_shell(const AppHandle& app);

std::expected<void, CommandError> run_hotkey_action(const SessionEnv& env, const HotkeyShell& shell,
                                                    const HotkeyAction& action);
// The same with the program's env and shell; internal before AppState exists.
std::expected<void, CommandError> run_hotkey_action(const AppHandle& app, const HotkeyAction& action);

// Live or Paused only (require_shared_session's errors); the toggle is posted, not awaited.
std::expected<void, CommandError> toggle_floating_remote(const SessionEnv& env, const HotkeyShell& shell);
std::expected<void, CommandError> toggle_floating_remote(const AppHandle& app);

// A combo's shortcut, as a task of its own: starts the combo; a failure is logged
// ("combo hotkey {}: {}") and shown as the warn toast "Couldn't start the combo: {}".
void run_combo_hotkey(const SessionEnv& env, const std::string& combo_id);

}  // namespace brelvano::app
