#pragma once

// Displays and screen frames. Every desktop rectangle the platform layer hands
// out is in desktop coordinates: 32-bit float points, origin at the top left of
// the primary monitor, y downwards (root pixels less the primary monitor's
// origin, divided by the display scale). X11 is already y-down, so nothing is
// flipped; only the origin moves.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "brelvano/core/layout_types.hpp"

namespace brelvano::platform {

// One active display.
struct DisplayInfo {
  std::uint32_t id = 0;       // the RandR monitor's name atom (0 without RandR)
  core::Rect bounds;          // desktop coordinates, points
  core::Rect pixel_frame;     // origin of `bounds`, size of `bounds` × `scale`
  float scale = 1.0f;         // pixels per point; finite and above 0
  bool is_main = false;       // the primary monitor
  bool operator==(const DisplayInfo&) const = default;
};

// One screen: all of it, and the part panels and docks leave free.
struct ScreenFrame {
  core::Rect frame;
  core::Rect visible_frame;
  float scale = 1.0f;
  bool operator==(const ScreenFrame&) const = default;
};

// One monitor as the X server lists it, in root pixels.
struct MonitorInfo {
  std::uint32_t id = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;
};

// The display list for these monitors: the primary first (the first monitor when none
// is marked), the others in the server's order. `scale` is the display's pixels per
// point; a value that is not finite or not above 0 counts as 1.
std::vector<DisplayInfo> displays_from_monitors(std::span<const MonitorInfo> monitors, float scale);

// The active displays, primary first, read from RandR on a private X connection: any
// thread. Without RandR the whole root is one display; without a display server the
// list is empty (logged at warn level).
std::vector<DisplayInfo> list_displays();

// One frame per display of `list_displays`, the visible frame equal to the whole frame.
std::vector<ScreenFrame> cg_screen_frames();
std::vector<ScreenFrame> screen_frames_of(std::span<const DisplayInfo> displays);

// The visible frame of each monitor as the window manager publishes it (the work area),
// primary first. Main thread only: its callers run there and it checks nothing.
std::vector<core::Rect> highlight_screen_frames();

// The screen `rect` belongs to: the first containing the point one in from its top-left
// corner; else the only screen; else the largest overlap, the later screen on ties.
std::optional<core::Rect> screen_for_rect(const core::Rect& rect, std::span<const core::Rect> screens);

namespace window_resize {

// The main-thread job: the monitors with their work areas, primary first. Off the main
// thread it warns and answers `cg_screen_frames`.
std::vector<ScreenFrame> screens_job();

// How the job reaches the main thread: false when it cannot be posted.
using MainPoster = std::function<bool(std::function<void()>)>;

// The requesting side: runs the job through `post` and waits up to `timeout` for it.
// A failed post, no answer in time or an empty answer give `cg_screen_frames`. Never
// fails; on the main thread the job runs inline.
std::vector<ScreenFrame> screens(const MainPoster& post,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(2));
// The same through the program's main loop.
std::vector<ScreenFrame> screens();

}  // namespace window_resize

}  // namespace brelvano::platform
