#pragma once

// The window server as the session's workers see it: which windows are on
// screen, front to back, whether one window still exists, the windows an
// application already had around one of its windows, which process is
// frontmost, what one window looks like, and the two requests the program
// makes of other clients' windows (move and resize, activate). Queries and
// requests about other clients' windows go through this one interface; the
// X11 window server fills it, and tests use the fake (fake_window_server.hpp).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "brelvano/capture/types.hpp"

namespace brelvano::capture {

// One window of the on-screen list, in desktop coordinates (points).
struct OnscreenWindow {
  WindowId number = 0;
  WindowFrame bounds;
  std::uint32_t owner_pid = 0;  // 0 when unknown: then it is nobody's window
  std::int32_t layer = 0;       // 0 for ordinary windows and dialogs, 101 for menus
  float alpha = 1.0f;
  bool named = false;          // has a non-empty title
  WindowId transient_for = 0;  // the window it is a dialog of, 0 when none
  friend bool operator==(const OnscreenWindow&, const OnscreenWindow&) = default;
};

using OnscreenList = std::vector<OnscreenWindow>;

// One window the window server knows, on screen or not.
struct WindowOwner {
  WindowId number = 0;
  std::uint32_t owner_pid = 0;
  std::int32_t layer = 0;
  friend bool operator==(const WindowOwner&, const WindowOwner&) = default;
};

// The windows an application already had around one of its windows when the
// session began to track it: only windows that appear later can be related.
struct SiblingSets {
  std::unordered_set<WindowId> known;
  std::unordered_set<WindowId> known_same_layer;  // a subset of known
  std::uint32_t owner_pid = 0;
  WindowId window = 0;
};

// Every other window of `owner_pid` in the on-screen list goes into `known`
// (and into `known_same_layer` when it shares the window's layer: the layer
// of its on-screen entry, 0 when it is not on screen); every window of `owners`
// of that process on that layer goes into both. Pid 0 has no windows.
SiblingSets sibling_window_sets(std::span<const OnscreenWindow> onscreen,
                                std::span<const WindowOwner> owners, std::uint32_t owner_pid,
                                WindowId window);

// What next_related_window looks for.
struct RelatedWindowQuery {
  std::span<const OnscreenWindow> onscreen;  // front to back
  std::uint32_t owner_pid = 0;               // the source's process
  WindowId source = 0;
  const std::unordered_set<WindowId>* known = nullptr;  // never related; may be null
  WindowFrame search;  // the source's bounds grown by 48 points on every side
  std::int32_t source_layer = 0;
  std::size_t source_index = 0;  // the source's position in `onscreen`
  WindowFrame source_bounds;
};

// The next window from `cursor` on that belongs to the source: a window of
// the same process over the search rectangle that is a menu or pop-up above
// the source's layer, a dialog of the source (it names the source as its
// parent), or on the source's layer in front of it, smaller, centred over it
// and untitled or sheet-like. None at the end of the list. The cursor moves
// past every entry looked at. Allocates nothing.
std::optional<OnscreenWindow> next_related_window(const RelatedWindowQuery& query,
                                                  std::size_t& cursor);

// Space around a window's client area, in points.
struct FrameExtents {
  float left = 0.0f;
  float right = 0.0f;
  float top = 0.0f;
  float bottom = 0.0f;
  friend bool operator==(const FrameExtents&, const FrameExtents&) = default;
};

// The sizes a client accepts (WM_NORMAL_HINTS), in points; 0 where it says
// nothing. A window manager keeps the client to them.
struct SizeHints {
  float min_width = 0.0f;
  float min_height = 0.0f;
  float max_width = 0.0f;  // 0: no maximum
  float max_height = 0.0f;
  float base_width = 0.0f;
  float base_height = 0.0f;
  float width_increment = 0.0f;  // 0 or 1: any width
  float height_increment = 0.0f;
  friend bool operator==(const SizeHints&, const SizeHints&) = default;
};

// One window as the server describes it. `bounds` is the listing's frame:
// the client area without the client's own shadow, in desktop coordinates;
// every frame the program reads or asks for is in this form.
struct WindowDescription {
  WindowId number = 0;
  std::int32_t owner_pid = 0;  // 0 when unknown
  std::int32_t layer = 0;
  float alpha = 1.0f;
  bool on_screen = false;   // viewable, not hidden, on the current desktop
  bool minimized = false;   // iconified by the user or the manager
  bool fullscreen = false;  // the manager shows it full screen
  WindowFrame bounds;
  std::optional<std::string> name;
  std::optional<std::string> owner_name;  // the WM_CLASS class
  FrameExtents client_shadow;  // drawn by the client inside its window (_GTK_FRAME_EXTENTS)
  FrameExtents decorations;    // the manager's frame outside it (_NET_FRAME_EXTENTS)
  SizeHints size_hints;
  friend bool operator==(const WindowDescription&, const WindowDescription&) = default;
};

// What a request about another client's window gives back: nothing, or
// WindowNotFound when the server says the window is gone, or Backend with
// "X error {code} ({name})" for any other refusal.
using WindowRequestResult = std::expected<void, CaptureError>;

// Every call may come from any thread, also concurrently, and may block for
// a few round trips to the server; none may be made while holding a lock that
// a stream callback or the main thread takes.
class WindowServer {
 public:
  virtual ~WindowServer() = default;

  // 1. The windows on screen now (viewable, on the current desktop), front to
  // back, without desktop windows. Empty when the server cannot be asked.
  virtual OnscreenList list_onscreen_windows() = 0;

  // 2. Whether the window still exists as a window of an application, also
  // when it is minimised or on another desktop. False when it is gone or the
  // server cannot be asked.
  virtual bool window_exists(WindowId window) = 0;

  // 3. sibling_window_sets over `onscreen` and every window the server knows.
  virtual SiblingSets sibling_window_sets(std::span<const OnscreenWindow> onscreen,
                                          std::uint32_t owner_pid, WindowId window) = 0;

  // 4. The process of the active window, or none when no window is active or
  // its process is unknown.
  virtual std::optional<std::uint32_t> frontmost_pid() = 0;

  // 5. The windows among `numbers` that still exist, described, in the order
  // asked; a window that is gone is left out.
  virtual std::vector<WindowDescription> describe_windows(std::span<const WindowId> numbers) = 0;

  // 6. Asks for `frame` (the listing's form) as the window's new position and
  // size, in one request, and returns once the server has it: the window
  // manager answers in its own time, and may keep the window to its hints.
  virtual WindowRequestResult move_resize_window(WindowId window, const WindowFrame& frame) = 0;

  // 7. Asks the window manager to make the window the active one (raised,
  // de-iconified, focused); without a manager maps, raises and focuses it.
  // Returns once the server has the request.
  virtual WindowRequestResult activate_window(WindowId window) = 0;

  // 8. The active window, or none.
  virtual std::optional<WindowId> active_window() = 0;

  // 9. The managed windows bottom to top, as the manager stacks them; empty
  // without a manager.
  virtual std::vector<WindowId> stacking_order() = 0;

  // describe_windows for one window.
  std::optional<WindowDescription> find_window(WindowId window);
  // Yes, no, or no answer (the window is gone). The pid is not needed here.
  std::optional<bool> is_window_minimized(std::int32_t pid, WindowId window);
};

using SharedWindowServer = std::shared_ptr<WindowServer>;

// The window server of a program that sees no other windows (the test
// pattern alone): nothing on screen, nothing exists, no frontmost process.
SharedWindowServer empty_window_server();

}  // namespace brelvano::capture
