#pragma once

// Small blocking questions about other applications' windows, answered from
// the X server: descriptions, the on-screen snapshot (with override-redirect
// menus and tooltips), window owners, related windows, whether a window is on
// the current desktop, and whether it is minimised. Callable from any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "brelvano/capture/backend.hpp"
#include "brelvano/capture_x11/listing.hpp"

namespace brelvano::capture_x11 {

// One window as the X server describes it.
struct WindowDescription {
  WindowId number = 0;
  std::int32_t owner_pid = 0;  // 0 when unknown
  std::int32_t layer = 0;
  float alpha = 1.0f;
  bool on_screen = false;  // viewable, not hidden, on the current desktop
  WindowFrame bounds;      // desktop coordinates
  std::optional<std::string> name;
  std::optional<std::string> owner_name;  // the WM_CLASS class
  WindowProbe probe = WindowProbe::Gone;  // how the window is seen right now
};

// One entry of the on-screen snapshot, front to back.
struct OnscreenWindow {
  WindowId number = 0;
  WindowFrame bounds;
  std::uint32_t owner_pid = 0;
  std::int32_t layer = 0;
  float alpha = 1.0f;
  bool named = false;
  WindowId transient_for = 0;  // WM_TRANSIENT_FOR, 0 when none
};

struct WindowOwner {
  WindowId number = 0;
  std::uint32_t owner_pid = 0;
  std::int32_t layer = 0;
};

struct SiblingWindows {
  std::unordered_set<WindowId> all;
  std::unordered_set<WindowId> same_layer;  // a subset of all
};

struct RelatedWindowQuery {
  std::span<const OnscreenWindow> snapshot;
  std::uint32_t owner_pid = 0;
  WindowId source = 0;
  const std::unordered_set<WindowId>* known = nullptr;  // never reported
  WindowFrame zone;  // a related window overlaps it and holds its centre
  std::int32_t source_layer = 0;
  std::size_t source_index = 0;
  WindowFrame source_frame;
};

struct RelatedWindow {
  WindowId number = 0;
  WindowFrame bounds;
  std::int32_t layer = 0;
  friend bool operator==(const RelatedWindow&, const RelatedWindow&) = default;
};

// The next related window of the snapshot from `cursor` on (menus and pop-ups
// of the source's application above it, untitled or sheet-like dialogs in
// front of it, and windows transient for it), or none at the end. The cursor
// moves past every entry looked at. Allocates nothing.
std::optional<RelatedWindow> next_related_window(const RelatedWindowQuery& query,
                                                 std::size_t& cursor);

// The source application's other windows: on screen from the snapshot, and
// every managed window of the source's layer from `owners`.
SiblingWindows sibling_window_sets(std::span<const OnscreenWindow> snapshot,
                                   std::span<const WindowOwner> owners, std::int32_t owner_pid,
                                   WindowId source);

struct SpaceCount {
  bool answered = false;
  std::uint64_t count = 0;
};

// Masks for window_space_count.
inline constexpr std::uint32_t kSpacesAll = 7;      // still a managed window anywhere
inline constexpr std::uint32_t kSpacesCurrent = 5;  // on the desktop shown now (or sticky)

class WindowServer {
 public:
  // A connection of its own to $DISPLAY.
  static capture::CaptureResult<std::shared_ptr<WindowServer>> connect();
  ~WindowServer();
  WindowServer(const WindowServer&) = delete;
  WindowServer& operator=(const WindowServer&) = delete;

  std::vector<WindowDescription> describe_windows(std::span<const WindowId> numbers);
  std::optional<WindowDescription> find_window(WindowId number);
  std::vector<OnscreenWindow> list_onscreen_windows();
  std::vector<WindowOwner> list_window_owners();
  SiblingWindows sibling_window_sets(std::span<const OnscreenWindow> snapshot,
                                     std::int32_t owner_pid, WindowId source);
  SpaceCount window_space_count(WindowId number, std::uint32_t mask);
  // Yes, no, or no answer (the window is gone).
  std::optional<bool> is_window_minimized(std::int32_t pid, WindowId number);

  // What the window listing needs: the clients front to back with their facts.
  capture::CaptureResult<ListingScene> read_listing_scene();

 private:
  struct Impl;
  explicit WindowServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace brelvano::capture_x11
