#pragma once

// The layout planner: from a session and the settings, the cells of the canvas
// and the fitted rectangle of every shown source inside them, kept clear of
// the badge; and the badge box itself. Pure functions; all geometry is single
// precision in the order written, since the worked layouts depend on it.

#include <cstdint>
#include <optional>
#include <vector>

#include "brelvano/core/grid.hpp"
#include "brelvano/core/layout_types.hpp"
#include "brelvano/core/session.hpp"

namespace brelvano::core {

// The members of the settings that the planner reads. Lengths are given for a
// canvas 1080 pixels high.
struct LayoutSettings {
  std::uint32_t padding = 16;
  bool badgeEnabled = true;
  // The badge's corner, numbered as the settings' badge positions:
  // topLeft 0, topRight 1, bottomLeft 2, bottomRight 3.
  std::uint8_t badgeCorner = 1;
  // The current theme's frame insets.
  float insetTop = 0.0f;
  float insetRight = 0.0f;
  float insetBottom = 0.0f;
  float insetLeft = 0.0f;

  friend bool operator==(const LayoutSettings&, const LayoutSettings&) = default;
};

// The planner's frame for one canvas, in canvas pixels.
struct LayoutFrame {
  float scale = 0.0f;  // canvas height / 1080
  float padding = 0.0f;
  Rect area;   // the canvas less the frame insets
  Rect inner;  // the layout area shrunk by the padding
  std::optional<Rect> badgeBox;  // the corner box, when the badge is on and has a size
  std::optional<Rect> obstacle;  // the badge box grown by the padding
};

LayoutFrame layout_frame(std::uint32_t canvas_width, std::uint32_t canvas_height,
                         const LayoutSettings& settings) noexcept;

// The aspect the planner uses for a source: width / height of its frame, 1 when
// a side is zero, 16:9 while no frame size is known.
float source_aspect(const SessionSource& source) noexcept;

// Empty, one placement for the boosted source alone, or one for every source.
std::vector<Placement> compute_layout(const Session& session, const LayoutSettings& settings);
// The same into out (cleared first); allocates nothing once out has room.
void compute_layout_into(const Session& session, const LayoutSettings& settings,
                         std::vector<Placement>& out);

// The badge rectangle as the canvas draws it, or none when there is no badge;
// in "followActive" it sits at the left end of the top strip.
std::optional<Rect> badge_rect(const Session& session, const LayoutSettings& settings) noexcept;

}  // namespace brelvano::core
