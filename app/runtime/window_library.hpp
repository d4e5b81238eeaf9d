#pragma once

// The window library: what the capture backend lists, remembered in the
// runtime block's `last_windows` between listings (the program's only record
// of a window's process, application and title), and the picker's flags.

#include <cstdint>
#include <expected>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/command_error.hpp"
#include "brelvano/capture/types.hpp"
#include "brelvano/core/settings.hpp"

namespace brelvano::app {

// One element of the list_windows reply: the window and the picker's three flags.
struct ListedWindow {
  capture::WindowInfo info;
  bool hidden = false;         // its application is hidden by the app-visibility settings
  bool work_app = false;       // its application is in the work-app catalogue
  bool window_hidden = false;  // the user hid this window
};

// The windows that belong to no other window, in their order.
std::vector<capture::WindowInfo> drop_owned_windows(std::vector<capture::WindowInfo> windows);

// Rewrites `last_windows`: exactly the given windows, plus earlier entries whose window
// is a source of the current session. Takes the session lock, then (after releasing it)
// the runtime lock.
void remember_listed_windows(AppState& state, const std::vector<capture::WindowInfo>& windows);

// A listing straight from the capture backend, remembered, without test patterns and
// without events; a backend error is converted and leaves `last_windows` as it was.
// Blocks for the backend's queries: run it on the blocking pool.
std::expected<std::vector<capture::WindowInfo>, CommandError> refresh_window_list(AppState& state);

// The flags of every window, on copies of the settings and of the hidden-windows set.
std::vector<ListedWindow> flag_listed_windows(const std::vector<capture::WindowInfo>& windows,
                                              const core::Settings& settings,
                                              const std::set<capture::WindowId>& hidden_windows);

// The reply: an array of objects, the ten window members then hidden, workApp and
// windowHidden.
std::string listed_windows_json(const std::vector<ListedWindow>& windows);

// Which of `windows` the picker hides: those the user hid, those whose application the
// app-visibility settings hide, and those missing from `last_windows` unless they are
// test-pattern windows. Takes the settings, hidden-windows and runtime locks one after
// another; call it with none held.
std::set<capture::WindowId> hidden_thumbnail_windows(const AppState& state,
                                                     std::span<const capture::WindowId> windows);

}  // namespace brelvano::app
