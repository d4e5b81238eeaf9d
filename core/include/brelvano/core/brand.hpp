#pragma once

// The program's mark: two panels hanging from a common top line, drawn from
// their outlines rather than from an image file.

#include <cstdint>
#include <vector>

namespace brelvano::core {

// Which panel shape to build: the smaller one of the badge glyphs, or the
// larger one of the menu-bar icon.
enum class MarkShape : std::uint8_t {
  Inset = 0,
  Full = 1,
};

// A point in mark units: a 24 by 24 box, origin top left, y downward.
struct MarkPoint {
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const MarkPoint&, const MarkPoint&) = default;
};

inline constexpr std::size_t kMarkOutlinePoints = 26;
inline constexpr float kMarkBoxUnits = 24.0f;

// One panel as a closed convex polygon of 26 points: the top outer corner,
// then 25 points along the curved inner side. Mirrored gives the right panel
// (x -> 24 - x), listed in reverse so it turns the same way round.
std::vector<MarkPoint> brand_mark_outline(MarkShape shape, bool mirrored);

inline constexpr int kTrayIconSide = 36;
inline constexpr std::size_t kTrayIconBytes =
    static_cast<std::size_t>(kTrayIconSide) * kTrayIconSide * 4;

// The 36 by 36 menu-bar icon, straight RGBA rows from the top: black, the left
// panel opaque and the right one at 0.62 alpha, anti-aliased by 4x4 samples. A
// template: it reads only where the host tints it in the panel's own colour.
std::vector<std::uint8_t> render_tray_icon();

// The same drawing for hosts that show an icon as it is (Linux tray hosts do not
// tint templates): light panels, the right one dimmer, inside a dark outline two
// pixels wide, so that the mark stands out on a light panel and on a dark one.
std::vector<std::uint8_t> render_panel_tray_icon();

}  // namespace brelvano::core
