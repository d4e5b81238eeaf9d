#pragma once

// The window server as the session's workers see it: which windows are on
// screen, front to back, whether one window still exists, the windows an
// application already had around one of its windows, and which process is
// frontmost. Queries about other clients' windows go through this one
// interface; the X11 window server fills it, and tests use the fake
// (fake_window_server.hpp).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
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
};

using SharedWindowServer = std::shared_ptr<WindowServer>;

// The window server of a program that sees no other windows (the test
// pattern alone): nothing on screen, nothing exists, no frontmost process.
SharedWindowServer empty_window_server();

}  // namespace brelvano::capture
