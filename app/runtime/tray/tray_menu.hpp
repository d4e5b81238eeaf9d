#pragma once

// The menu-bar menu: built once at set-up around the platform's status item,
// kept as managed state for the life of the process, refreshed from any
// thread whenever what it shows may have changed, and answering its clicks on
// the main thread without ever waiting there.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "brelvano/app/shell.hpp"
#include "brelvano/app/startup_error.hpp"
#include "brelvano/platform/tray_indicator.hpp"
#include "runtime/tray/tray_texts.hpp"

namespace brelvano::app {

// Whether the floating remote's panel is shown: the remote's main-thread step keeps it, the
// menu's remote item reads it. False while no remote runs.
inline std::atomic<bool> remote_panel_shown{false};

struct TrayMenu {
  // The status item with its menu; touched on the main thread only. Items keep their
  // identity for the life of the menu: only texts, enabled flags and the submenu change.
  std::unique_ptr<platform::TrayIndicator> indicator;

  std::mutex lock;
  // Under `lock`: the Bring-to-front entries the submenu holds, and how often it was refilled.
  std::vector<FrontEntry> applied_front;
  std::uint64_t front_rebuilds = 0;
};

// The eleven entries as built, before the first refresh: "open", a separator, "status",
// "sharing", "remote", the "front" submenu holding "front:none", a separator, "shotsStatus",
// "screenshots", a separator, "quit".
std::vector<platform::TrayMenuEntry> tray_menu_entries(const ScreenshotMenuTexts& screenshots);

using TrayIndicatorFactory = std::function<platform::Result<std::unique_ptr<platform::TrayIndicator>>(
    std::span<const platform::TrayMenuEntry> entries, platform::TrayClick click)>;
// Logged once at start when nothing would show the status item (no StatusNotifier watcher, no
// XEmbed tray): the menu is still on the bus, but nobody sees an icon to click.
inline constexpr const char* kNoTrayHostLine = "no system tray: the menu-bar icon is not shown";

// The program's: the indicator "brelvano" titled "Brelvano" with the drawn mark as its icon.
TrayIndicatorFactory program_tray_indicator();

// Main thread: builds the menu and its status item, manages TrayMenu and refreshes it once.
// The tray's own text when the indicator cannot be made; nothing is managed then.
std::expected<void, StartupError> install_tray_menu(const AppHandle& app,
                                                    const TrayIndicatorFactory& make = program_tray_indicator());

// Any thread: reads the call state, the session and the capture state one after the other
// (never two locks at once), then posts the change to the main thread without waiting.
// Nothing without a TrayMenu.
void refresh_tray_menu(const AppHandle& app);

TrayMenuInputs read_tray_menu_inputs(const AppHandle& app);

// Main thread: sets the items in the table's order, then refills the submenu only when its
// entries differ from those it holds.
void apply_tray_menu_texts(TrayMenu& menu, const TrayMenuTexts& texts);

// What the clicks do, each a step that returns at once.
struct TrayActions {
  std::function<void()> show_studio;
  std::function<void()> quit;
  std::function<void()> toggle_remote;
  std::function<std::optional<core::SessionStatus>()> session_status;  // none: no application state
  std::function<void(bool live)> set_sharing;  // live or paused, then a refresh
  std::function<void()> go_live;               // a draft's Presenter, as a task
  std::function<void()> screenshots;           // toggle_screenshot_allowance
  std::function<void(std::uint32_t source)> bring_to_front;  // as a blocking job
};

// A running screenshot allowance ends, otherwise one is granted (which does nothing while
// nothing is hidden).
CaptureState toggle_screenshot_allowance(CaptureExclusion& exclusion);

// The program's actions through `app`.
TrayActions program_tray_actions(const AppHandle& app);

// The table of clicks: ids it does not know ("status", "shotsStatus", "front:none", the
// submenu) do nothing.
void dispatch_tray_click(const TrayActions& actions, std::string_view id);

// Main thread, for every click. Whatever may block (a Presenter opening, another
// application coming forward) runs on the task runtime, never here.
void on_tray_menu_event(const AppHandle& app, std::string_view id);

}  // namespace brelvano::app
