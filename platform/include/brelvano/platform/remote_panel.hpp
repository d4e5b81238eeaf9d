#pragma once

// The floating remote's window, "Brelvano Remote": a managed, undecorated 232 × 196 panel,
// kept above other windows on every desktop, out of the task list and never focused, so a
// click on it leaves the keyboard with the window the user works in. It draws the content
// model of remote_content.hpp and hands presses to the action callback; its header moves
// it under the pointer's grab, and a drop keeps it on a screen. Also here: the observer of
// Studio's window through which the runtime learns that Studio was minimised, restored,
// focused or covered. Everything runs on the main thread; the panel exists once per
// process, from its first show until the main thread ends.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "brelvano/core/layout_types.hpp"
#include "brelvano/platform/remote_content.hpp"

typedef struct _GtkWindow GtkWindow;

namespace brelvano::platform {

// Callbacks the program registers; each runs on the main thread, synchronously from the
// event that caused it, and hands on whatever may block.
using RemoteActionCallback = std::function<void(std::uint8_t kind, std::uint8_t index)>;
using RemoteMovedCallback = std::function<void(const core::Rect& rect)>;  // after a drop, clamped
using StudioEventCallback = std::function<void(std::uint8_t code)>;
void set_remote_action_callback(RemoteActionCallback callback);
void set_remote_moved_callback(RemoteMovedCallback callback);
void set_studio_event_callback(StudioEventCallback callback);

// Calls the action callback; without one logs at debug level "remote: no handler for {}".
void dispatch_remote_action(std::uint8_t kind, std::uint8_t index);
// Calls the Studio event callback; nothing without one.
void dispatch_studio_event(std::uint8_t code);

// Studio's window codes: 0 will minimise, 1 minimised, 2 restored, 3 application hidden,
// 4 application shown, 5 became active, 6 resigned active, 7 occlusion changed. On X11
// 1–2 come from the window state, 5–6 from the focus and 7 from the visibility; nothing
// tells of a minimise ahead of time or of hiding the whole application (0, 3, 4).
enum class StudioEvent : std::uint8_t {
  WillMinimize = 0,
  Minimized = 1,
  Restored = 2,
  AppHidden = 3,
  AppShown = 4,
  AppActivated = 5,
  AppDeactivated = 6,
  Occlusion = 7,
};
// Connects Studio's window to dispatch_studio_event. Off the main thread: warns
// "remote_panel::observe_studio off the main thread" and adds nothing.
void observe_studio(GtkWindow* studio);

// Where Studio's window stands, read from the window and the window manager.
struct StudioWindowFacts {
  bool iconified = false;
  bool visible = false;   // mapped (a Studio hidden into the menu bar is unmapped)
  bool active = false;    // _NET_ACTIVE_WINDOW names it
  bool covered = false;   // its last visibility report said fully obscured
  // _NET_ACTIVE_WINDOW names another of the program's own windows (the Presenter, an
  // overlay, a dialog) or none: no other application has come to the front.
  bool own_active = false;
};
// None off the main thread or without a window.
std::optional<StudioWindowFacts> studio_window_facts(GtkWindow* studio);

// False when no panel exists, else whether it is shown.
bool remote_panel_visible();
bool remote_panel_exists();
// The work area of every monitor, primary first, in desktop coordinates; empty off the
// main thread.
std::vector<core::Rect> remote_screen_frames();
// True from a press on the header until its release.
bool remote_panel_dragging();
void clear_remote_dragging();

// Creates the panel on first use (main thread; false off it).
bool create_remote_panel();
// Applies the view; false when it did nothing (an equal view, reduce motion unchanged, or
// no panel).
bool build_remote_panel_content(const RemoteView& view);
// The panel's rectangle in desktop coordinates; none without a panel.
std::optional<core::Rect> remote_panel_frame();
void set_remote_panel_frame(const core::Rect& rect);
// Maps and raises the panel without giving it the focus; hides it.
void order_remote_panel_front();
void order_remote_panel_out();

// Accessibility's press on a control: true when it did something.
bool perform_remote_press(std::uint8_t tag);

// For tests: the content as last applied, none without a panel; the panel's window.
const RemoteContent* remote_panel_content();
GtkWindow* remote_panel_window();

}  // namespace brelvano::platform
