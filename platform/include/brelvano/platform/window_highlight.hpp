#pragma once

// The outline and tab the program draws around each shared window, the tab's action menu,
// and the observer that keeps them right when the active window or the desktop changes.
// The follower computes the wanted windows on its own thread and hands them to the main
// thread; everything here that touches a window runs there (the order checks and the
// published overlay numbers are for any thread).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brelvano/capture/types.hpp"
#include "brelvano/capture/window_server.hpp"
#include "brelvano/core/color.hpp"
#include "brelvano/core/layout_types.hpp"
#include "brelvano/platform/window_options.hpp"
#include "brelvano/platform/window_tools_types.hpp"

namespace brelvano::platform {

// One wanted window, as the follower hands it over; a list of these is a whole sync.
struct HighlightTarget {
  std::string title;  // the tab's first label, already shortened
  std::string badge;  // "● Live", "Paused", "Not shared yet"
  core::Rgba color;   // outline, tab background, and the basis of the label colour
  bool focused = false;
  bool blurred = false;
  bool resized = false;
  std::optional<std::int32_t> icon_pid;
  // The application's icon (PNG), fetched once per process by the follower; none when the
  // process has none.
  std::shared_ptr<const capture::Thumbnail> icon;
  std::uint64_t key = 0;            // names the overlay record, its events and its menu actions
  std::uint64_t window_number = 0;  // the shared client window; the overlays stack above its frame
  bool on_screen = false;           // false: the overlays are hidden
  core::Rect frame;                 // the client area in desktop coordinates
  std::int32_t level = 0;           // the window's layer; X11 stacks by sibling, so it is only recorded
  std::optional<WindowToolsConfig> tools;
  bool reorder = false;             // order the overlays again even when nothing changed
  bool show_highlight = true;       // false: only the tools overlays of the window are shown
};

// The follower's frame step: one window's new frame.
struct HighlightMove {
  std::uint64_t key = 0;
  core::Rect frame;
};

// Main thread: brings the overlay records in line with `targets` (creates, restyles, places,
// orders and hides the panels, removes records no target names), then publishes the overlay
// numbers. Off the main thread it only warns. Callers that hold the window tools' sync scope
// get its events after the scope ends.
void sync_highlights(std::span<const HighlightTarget> targets);

// Main thread: re-places the shown overlays whose window frame changed. Nothing while the
// suppression after a desktop switch lasts (a deadline found past is cleared).
void move_highlights(std::span<const HighlightMove> moves);

// ---- The tab's action menu -------------------------------------------------------------

enum class HighlightAction : std::uint8_t {
  Focus = 0,
  BlurWindow = 1,
  AddBlurRegion = 2,
  FitToCell = 3,
  Sharpest = 4,
  RestoreSize = 5,
  RemoveFromCanvas = 6,
  OpenStudio = 7,
  BringToFront = 8,
};
inline constexpr std::size_t kHighlightActionCount = 9;

std::string_view highlight_action_name(HighlightAction action);      // "removeFromCanvas"
std::string_view highlight_action_log_name(HighlightAction action);  // "RemoveFromCanvas"

// A menu item's tag is its action's index + 1; any other tag is no action.
std::optional<HighlightAction> highlight_action_for_tag(std::int64_t tag);

// The menu as it is built for one click, from the tab's flags.
struct HighlightMenuItem {
  enum class Kind : std::uint8_t { Action, Separator, Submenu };
  Kind kind = Kind::Action;
  std::string title;
  HighlightAction action = HighlightAction::Focus;  // Action
  std::string tooltip;                              // empty: none
  bool sensitive = true;
  bool checked = false;
  std::vector<HighlightMenuItem> children;  // Submenu
};
std::vector<HighlightMenuItem> highlight_menu_model(bool focused, bool blurred, bool resized);

// Main thread: the one receiver of chosen actions, with the tab's key. Off the main thread
// it warns and drops the handler.
using HighlightMenuHandler = std::function<void(std::uint64_t key, HighlightAction action)>;
void set_highlight_menu_handler(HighlightMenuHandler handler);

// Main thread: what happens when a tab's menu item is chosen (the menu calls it; tests too).
void deliver_highlight_action(std::uint64_t key, std::int64_t tag);

// ---- The observer ---------------------------------------------------------------------

// Main thread, once: follows _NET_ACTIVE_WINDOW and _NET_CURRENT_DESKTOP on the root.
// Another process's window becoming active ends the armed tools (OutsideClick) and orders
// the shown overlays again; a desktop switch hides every overlay and suppresses the syncs
// for 300 ms. `frontmost_pid` names the process of the active window (none: no window).
void install_highlight_observer(std::function<std::optional<std::uint32_t>()> frontmost_pid);

// The observer's two reactions, callable without an X event (tests, and the observer itself).
void on_active_window_pid(std::optional<std::uint32_t> pid);
void on_desktop_switched();

// The suppression after a desktop switch at a given time (the observer passes the clock's).
void on_desktop_switched_at(std::chrono::steady_clock::time_point now);
// Whether it lasts at `now`; a deadline found past is cleared.
bool highlight_suppressed_at(std::chrono::steady_clock::time_point now);

// ---- Events for the window tools -------------------------------------------------------

// What the overlay sync and the observer report about a record's tools layer. The window
// tools turn them into their layer events; without a hook they go nowhere.
struct OverlayToolEvent {
  enum class Kind : std::uint8_t { OutsideClick, Resized, Visible, Hidden };
  Kind kind = Kind::OutsideClick;
  LayerGeometry geometry;  // Resized
  bool shown = false;      // Visible
  bool operator==(const OverlayToolEvent&) const = default;
};
using OverlayToolEventHook = std::function<void(std::uint64_t key, OverlayToolEvent event)>;
void set_overlay_tool_event_hook(OverlayToolEventHook hook);  // main thread
void emit_overlay_tool_event(std::uint64_t key, OverlayToolEvent event);

// Main thread: pushes the shared tool state and the armed window into the tools of every
// overlay record. The window tools build it; until then it does nothing.
void sync_window_tools_panels(std::optional<std::uint64_t> armed, const WindowToolsConfig& tool_state);

// ---- Published overlay numbers and order checks (any thread) ----------------------------

// The X windows of one record: what is ordered in, in order (outline and tab when shown,
// then the toolbar, then the input layer), and each panel's own number (0 when none).
struct OverlayNumbers {
  std::uint64_t toolbar = 0;
  std::uint64_t input_layer = 0;
  std::vector<std::uint64_t> ordered_in;
  std::uint64_t outline = 0;
  std::uint64_t tab = 0;
  bool operator==(const OverlayNumbers&) const = default;
};
using OverlayNumbersMap = std::unordered_map<std::uint64_t, OverlayNumbers>;

void publish_overlay_numbers(OverlayNumbersMap numbers);
OverlayNumbersMap snapshot_highlight_targets();

// Against the on-screen list (front to back): every overlay stands in front of the target,
// and between the front-most overlay and the target lie only overlays and windows of the
// target's own process. An empty list, or a target not in it, passes.
bool overlays_directly_above(std::span<const capture::OnscreenWindow> windows, std::uint64_t target,
                             std::span<const std::uint64_t> overlays);
// The record's own panels in their order: the toolbar and the tab in front of the input layer.
bool overlay_order_ok(std::span<const capture::OnscreenWindow> windows, const OverlayNumbers& numbers);

// ---- Capture exclusion of the helper windows --------------------------------------------

// Main thread. X11 cannot keep a window out of a capture: the flags and the sharing types are
// recorded, and the program's windows are always capturable there.
void set_window_panels_capturable(bool capturable);
void set_remote_capturable(bool capturable);
bool highlight_capturable();
bool remote_capturable();
// The floating remote's panel follows the remote flag through this, once it exists.
void set_remote_panel_sharing_hook(std::function<void(SharingType)> apply);
// Sets every menu and tooltip window of the program to "no sharing".
void exclude_helper_windows_from_capture();
// Whether a window type name marks a menu or tooltip window (plain case-sensitive test).
bool is_helper_window_type(std::string_view type_name);

}  // namespace brelvano::platform
