#pragma once

// The geometry records that the session holds and the layout code shares.

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

namespace brelvano::core {

// x, y, w, h as 32-bit floats: in canvas pixels (origin top left, y down), or
// normalised to 0..1 of a window or of the layout area. Equality compares the
// four numbers as IEEE values, so a NaN never equals anything.
struct Rect {
  float x = 0.0f;
  float y = 0.0f;
  float w = 0.0f;
  float h = 0.0f;

  friend bool operator==(const Rect&, const Rect&) = default;
};

// True when none of the four numbers is NaN or infinite.
[[nodiscard]] inline bool is_finite(const Rect& r) noexcept {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.w) && std::isfinite(r.h);
}

// The session's arrangement; the numbering is also the "next layout" order.
enum class LayoutKind : std::uint8_t {
  AutoGrid = 0,
  FocusFilmstrip = 1,
  FollowActive = 2,
  Freeform = 3,
};

inline constexpr int kLayoutKindCount = 4;
// The value strings, indexed by LayoutKind.
inline constexpr std::array<std::string_view, kLayoutKindCount> kLayoutKindNames = {
    "autoGrid", "focusFilmstrip", "followActive", "freeform"};

// "autoGrid", "focusFilmstrip", "followActive" or "freeform".
std::string_view layout_kind_name(LayoutKind kind) noexcept;
// The exact, case-sensitive value string; anything else gives none.
std::optional<LayoutKind> layout_kind_from_name(std::string_view name) noexcept;
// The following layout, wrapping from "freeform" to "autoGrid".
LayoutKind next_layout(LayoutKind kind) noexcept;

// One planned cell: the cell given to the source and the fitted rectangle
// inside it where the window's picture is drawn, both in canvas pixels.
struct Placement {
  Rect cell;
  Rect rect;
  std::uint32_t id = 0;

  friend bool operator==(const Placement&, const Placement&) = default;
};

// One entry of a layout-transition frame.
struct AnimatedPlacement {
  std::uint32_t id = 0;
  Rect cell;
  Rect rect;
  float opacity = 1.0f;
  bool removing = false;

  friend bool operator==(const AnimatedPlacement&, const AnimatedPlacement&) = default;
};

}  // namespace brelvano::core
