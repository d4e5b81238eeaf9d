#pragma once

// Stand-ins for the session model's geometry and style records, which the
// combo record stores. They are replaced by the session model's own header as
// soon as that is available.

#include <cstdint>

namespace brelvano::core {

struct Rect {
  float x = 0.0f;
  float y = 0.0f;
  float w = 0.0f;
  float h = 0.0f;
  friend bool operator==(const Rect&, const Rect&) = default;
};

enum class LayoutKind : std::uint8_t {
  AutoGrid = 0,
  FocusFilmstrip = 1,
  FollowActive = 2,
  Freeform = 3,
};

enum class BlurStyle : std::uint8_t {
  Blur = 0,
  SolidFill = 1,
};

}  // namespace brelvano::core
