#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace brelvano::compositor {

// A rectangle in target pixels: origin top left, y downwards.
struct Rect {
  float x = 0.0f;
  float y = 0.0f;
  float w = 0.0f;
  float h = 0.0f;
  bool operator==(const Rect&) const = default;
};

using Vec4 = std::array<float, 4>;

// Rounds to the nearest whole pixel, halves away from zero.
inline float round_px(float v) { return std::round(v); }

}  // namespace brelvano::compositor
