#pragma once

// A pressed global shortcut: its action looked up in the runtime's map, the usage event
// queued, and the action run as a job of the blocking pool, so the main thread that
// delivers the key never waits.

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/shell.hpp"
#include "brelvano/platform/global_shortcuts.hpp"

namespace brelvano::app {

// The handler of every registered shortcut. A release, a shortcut missing from the map, or
// no AppState yet does nothing. Holds the runtime lock only to copy the action.
void on_hotkey_event(const AppHandle& app, const platform::Shortcut& shortcut, platform::ShortcutState state);

// The blocking-pool job of one press: runs the action and logs its failure
// ("hotkey {}: {}" with the action's label); the user sees nothing.
void run_hotkey_job(const AppHandle& app, const HotkeyAction& action);

}  // namespace brelvano::app
