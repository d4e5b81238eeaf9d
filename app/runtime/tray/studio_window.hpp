#pragma once

// Studio's window as a menu-bar program keeps it: its close button hides it
// (or quits, as the user chose), it comes back from wherever it is, and a
// standby Presenter stays behind it when it gains focus.

#include <cstdint>

#include "brelvano/app/shell.hpp"

namespace brelvano::app {

// Shows Studio, de-iconifies it and gives it the focus, with the time of the event that asked
// for it (0: the X server's current time). Clears `studio_hidden_in_menu_bar`. Any thread:
// off the main thread the work is posted there. Nothing without a Studio window.
void show_studio_window(const AppHandle& app, std::uint32_t event_time = 0);

// What a person is told, once a run, when Studio is hidden and no system tray shows the icon
// that would bring it back.
inline constexpr const char* kStillRunningText = "Brelvano is still running";
inline constexpr const char* kHowToReturnText = "There is no system tray here for its icon. Start Brelvano again to open Studio.";

// Main thread: Studio's close request. It never destroys the window: with
// `keepRunningInMenuBar` off the program quits, otherwise Studio is hidden; when no tray host
// would show the menu-bar icon, the first such close of the run says how to come back.
void on_studio_close_requested(const AppHandle& app);

// Main thread: Studio gained the focus. With an idle or draft session, a Presenter that is
// open stays behind the other windows.
void on_studio_focused(const AppHandle& app);

// Main thread: connects both to the Studio window "main" (close requests and focus), and
// keeps `studio_minimised` in step with it.
void install_studio_window_handler(const AppHandle& app);

}  // namespace brelvano::app
