#pragma once

// Where a shared window's overlays go: the outline around the client area, the tab on it,
// and the window toolbar below it, each by the first placement that fits the window's
// screen. Pure functions over desktop rectangles.

#include <cstdint>
#include <optional>
#include <span>

#include "brelvano/core/color.hpp"
#include "brelvano/core/layout_types.hpp"

namespace brelvano::platform {

// Which corners of a panel are rounded, by their place on screen.
struct CornerSet {
  bool top_left = true;
  bool top_right = true;
  bool bottom_left = true;
  bool bottom_right = true;
  bool operator==(const CornerSet&) const = default;
};
inline constexpr CornerSet kAllRound{};

struct PanelSize {
  float w = 0.0f;
  float h = 0.0f;
  bool operator==(const PanelSize&) const = default;
};

struct PanelPlacement {
  int placement = 0;
  core::Rect frame;
  CornerSet corners;
  bool operator==(const PanelPlacement&) const = default;
};

inline constexpr float kOutlineWidth = 2.0f;
inline constexpr float kOutlineRadius = 12.0f;
inline constexpr float kTabRadius = 5.0f;
inline constexpr float kTabHeight = 20.0f;

// The outline's frame: the client area grown by the border width on every side.
core::Rect outline_frame(const core::Rect& window);

// Whether `rect` lies within some screen, half a point of slack on each edge.
bool rect_fits(const core::Rect& rect, std::span<const core::Rect> screens);

// The tab's place for a client area `window` of the screen list `screens` (visible frames).
// `title_bar` is the height of the frame's title bar above the client area (the top of its
// _NET_FRAME_EXTENTS), 0 when it has none: the tab goes into it when it is tall enough, up to
// the outline's width.
PanelPlacement place_tab(const core::Rect& window, PanelSize tab, std::span<const core::Rect> screens,
                         float title_bar);

// The window toolbar's place (placements 0 below, 1 above, 2 inside).
PanelPlacement place_toolbar(const core::Rect& window, PanelSize toolbar, std::span<const core::Rect> screens);

// Dark text (20, 21, 24) on a light state colour (relative luminance above 0.45), else white.
core::Rgba label_color(core::Rgba state);

}  // namespace brelvano::platform
