#pragma once

#include <cmath>

#include "brelvano/compositor/geometry.hpp"

namespace brelvano::compositor {

// The part of `a` inside `b`; empty (zero width or height) where they do not meet.
inline Rect intersect(const Rect& a, const Rect& b) {
  const float x0 = std::fmax(a.x, b.x);
  const float y0 = std::fmax(a.y, b.y);
  const float x1 = std::fmin(a.x + a.w, b.x + b.w);
  const float y1 = std::fmin(a.y + a.h, b.y + b.h);
  return {x0, y0, std::fmax(x1 - x0, 0.0f), std::fmax(y1 - y0, 0.0f)};
}

// `r` with `by` more on every side (less where `by` is negative).
inline Rect grow(const Rect& r, float by) { return {r.x - by, r.y - by, r.w + 2 * by, r.h + 2 * by}; }

// A rectangle as the four floats a shader's vec4 takes.
inline Vec4 v4(const Rect& r) { return {r.x, r.y, r.w, r.h}; }

}  // namespace brelvano::compositor
