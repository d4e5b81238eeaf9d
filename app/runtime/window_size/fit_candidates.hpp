#pragma once

// What a fit knows of each source before it touches a window, and where the windows'
// screens come from. Pure but for the screens.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "brelvano/app/session_state.hpp"
#include "brelvano/capture/types.hpp"
#include "brelvano/core/layout_types.hpp"
#include "brelvano/platform/display.hpp"
#include "brelvano/platform/error.hpp"
#include "brelvano/platform/window_resize.hpp"
#include "runtime/window_size/fit_report.hpp"

namespace brelvano::app {

struct FitCandidate {
  std::optional<capture::WindowId> window;
  std::string label;
  std::uint32_t source = 0;
  std::optional<core::Rect> cell;  // canvas pixels; only a cell at least 1 × 1
  friend bool operator==(const FitCandidate&, const FitCandidate&) = default;
};

// One per source, in session order, each with the cell of its first placement.
std::vector<FitCandidate> fit_candidates(const SessionState& snapshot);
// The first placement's cell of `source`, when it is at least 1 wide and 1 high.
std::optional<core::Rect> usable_cell(const SessionState& snapshot, std::uint32_t source);

// How a resize error reads as a skipped window.
FitSkipReason skip_reason_for(const platform::WindowResizeError& error);

// What the window-size paths reach besides the state: the screens (the program asks its
// main loop) and how the settle waits sleep.
struct WindowSizeIo {
  std::function<std::vector<platform::ScreenFrame>()> screens;  // none: window_resize::screens()
  platform::Sleeper sleep = platform::sleep_whole;
};
std::vector<platform::ScreenFrame> io_screens(const WindowSizeIo& io);

// The window's screen with its visible frame shrunk by the manager's frame around the
// window, so that a frame placed in it keeps the title bar on the screen.
platform::ScreenFrame screen_for_window(const platform::ScreenFrame& screen, const platform::ResizeTarget& target);

}  // namespace brelvano::app
