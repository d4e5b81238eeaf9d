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
#include "brelvano/core/settings.hpp"
#include "brelvano/core/theme.hpp"

namespace brelvano::core {

// The members of the settings that the planner reads, small enough to copy
// on every frame. Lengths are given for a canvas 1080 pixels high.
struct LayoutSettings {
  std::uint32_t padding = 16;
  bool badgeEnabled = true;
  BadgePosition badgePosition = BadgePosition::TopRight;
  Insets frameInsets;  // of the current theme

  friend bool operator==(const LayoutSettings&, const LayoutSettings&) = default;
};

LayoutSettings layout_settings(const Settings& settings) noexcept;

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
std::vector<Placement> compute_layout(const Session& session, const Settings& settings);
// The same into out (cleared first); allocates nothing once out has room.
void compute_layout_into(const Session& session, const LayoutSettings& settings,
                         std::vector<Placement>& out);

// The badge rectangle as the canvas draws it, or none when there is no badge;
// in "followActive" it sits at the left end of the top strip.
std::optional<Rect> badge_rect(const Session& session, const LayoutSettings& settings) noexcept;
std::optional<Rect> badge_rect(const Session& session, const Settings& settings) noexcept;

// The holding cards the painter draws over a canvas without cells: "Starting
// soon" and "Paused".
enum class HoldingCard : std::uint8_t { StartingSoon = 0, Paused = 1 };

struct SceneBadge {
  Rect rect;
  BadgePosition corner = BadgePosition::TopRight;

  friend bool operator==(const SceneBadge&, const SceneBadge&) = default;
};

// What the planner fills of a canvas frame that shows no source cells: the
// base the canvas render loop builds its frames on. Cells, ink and the pointer
// belong to the compositor's scene record and are empty in such a frame.
struct HoldingScene {
  CanvasTheme theme;  // the settings' theme, its title bar's live label off
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double time = 0.0;
  std::optional<SceneBadge> badge;
  float scale = 1.0f;   // height / 1080
  bool holding = true;  // draw the card and no live label
  bool instant = true;  // draw without transition animation
  std::optional<HoldingCard> card;

  friend bool operator==(const HoldingScene&, const HoldingScene&) = default;
};

// idle → no card; live → paused; paused → paused once shared, else starting;
// draft → starting.
HoldingScene layout_with_badge(const Session& session, const Settings& settings, double time);

}  // namespace brelvano::core
