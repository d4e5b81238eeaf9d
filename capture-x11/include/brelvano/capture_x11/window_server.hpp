#pragma once

// Small blocking questions about other applications' windows, answered from
// the X server: descriptions, the on-screen snapshot (with override-redirect
// menus and tooltips), window owners, related windows, whether a window is on
// the current desktop, and whether it is minimised; and the two requests, move
// and resize (_NET_MOVERESIZE_WINDOW) and activation (_NET_ACTIVE_WINDOW),
// sent on the same connection. Callable from any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "brelvano/capture/backend.hpp"
#include "brelvano/capture/window_server.hpp"
#include "brelvano/capture_x11/listing.hpp"

namespace brelvano::capture_x11 {

// The on-screen list, the descriptions and their helpers are the capture interface's.
using capture::WindowDescription;
using capture::OnscreenWindow;
using capture::SiblingSets;
using capture::WindowOwner;

struct SpaceCount {
  bool answered = false;
  std::uint64_t count = 0;
};

// Masks for window_space_count.
inline constexpr std::uint32_t kSpacesAll = 7;      // still a managed window anywhere
inline constexpr std::uint32_t kSpacesCurrent = 5;  // on the desktop shown now (or sticky)

class WindowServer final : public capture::WindowServer {
 public:
  // A connection of its own to $DISPLAY.
  static capture::CaptureResult<std::shared_ptr<WindowServer>> connect();
  ~WindowServer();
  WindowServer(const WindowServer&) = delete;
  WindowServer& operator=(const WindowServer&) = delete;

  std::vector<WindowDescription> describe_windows(std::span<const WindowId> numbers) override;
  // The listing's frame grown by the client's _GTK_FRAME_EXTENTS and moved by the
  // primary monitor's origin, as one _NET_MOVERESIZE_WINDOW (x, y, width and height,
  // source 2, StaticGravity); without a manager a ConfigureWindow.
  capture::WindowRequestResult move_resize_window(WindowId window, const WindowFrame& frame) override;
  // _NET_ACTIVE_WINDOW from a pager (source 2) with the server's time; without a
  // manager map, raise and focus.
  capture::WindowRequestResult activate_window(WindowId window) override;
  // _NET_ACTIVE_WINDOW, or without a manager the input focus.
  std::optional<WindowId> active_window() override;
  // _NET_CLIENT_LIST_STACKING as the manager writes it, bottom to top.
  std::vector<WindowId> stacking_order() override;
  // Managed clients through their frames and override-redirect windows, front
  // to back, each with its layer (menus 101, tooltips 25, docks 1000).
  capture::OnscreenList list_onscreen_windows() override;
  // A client the window manager still manages (or, without one, a window the
  // server still has).
  bool window_exists(WindowId number) override;
  capture::SiblingSets sibling_window_sets(std::span<const OnscreenWindow> onscreen,
                                           std::uint32_t owner_pid, WindowId source) override;
  // _NET_ACTIVE_WINDOW's process (X-Resource, then _NET_WM_PID); none without
  // the property, for window 0 and for an unknown pid.
  std::optional<std::uint32_t> frontmost_pid() override;
  std::vector<WindowOwner> list_window_owners();
  // The process of a viewable window (0 when unknown), or none when the window
  // is gone or not viewable.
  std::optional<std::uint32_t> viewable_window_pid(WindowId number);
  SpaceCount window_space_count(WindowId number, std::uint32_t mask);

  // What the window listing needs: the clients front to back with their facts.
  capture::CaptureResult<ListingScene> read_listing_scene();

 private:
  struct Impl;
  explicit WindowServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace brelvano::capture_x11
