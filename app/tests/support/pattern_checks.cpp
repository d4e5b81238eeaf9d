/*
 * Judges by sampled pixels whether a test picture is visible inside a rectangle of a grab. Both
 * checks compare samples with the fixed colours below and accept a share of misses, so scaled
 * edges between colours do not fail them.
 */
#include "pattern_checks.hpp"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace brelvano::app::testing {
namespace {

const Grab::Rgb kDark{40, 44, 52};
const Grab::Rgb kLight{220, 220, 230};
const Grab::Rgb kBars[7] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                            {235, 16, 235},  {235, 16, 16},  {16, 16, 235}};

}  // namespace

// Samples every second pixel of a 61 by 61 square, 31 × 31 = 961 points. Each colour needs more
// than 96 hits and both together more than 576. The centre must lie at least 30 pixels from the
// grab's top and left, since a negative coordinate would wrap in the unsigned cast.
bool shows_checker(const Grab& grab, const core::Rect& rect) {
  const int cx = static_cast<int>(rect.x + rect.w / 2);
  const int cy = static_cast<int>(rect.y + rect.h / 2);
  int dark = 0, light = 0, total = 0;
  for (int y = cy - 30; y <= cy + 30; y += 2) {
    for (int x = cx - 30; x <= cx + 30; x += 2) {
      const auto p = grab.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      dark += near_colour(p, kDark, 6);
      light += near_colour(p, kLight, 6);
      ++total;
    }
  }
  return dark > total / 10 && light > total / 10 && dark + light > total * 6 / 10;
}

bool shows_bars_and_ramp(const Grab& grab, const core::Rect& rect) {
  bool seen[7] = {};
  const auto cy = static_cast<std::uint32_t>(rect.y + rect.h / 2);
  for (float x = rect.x + 4; x < rect.x + rect.w - 4; x += 2) {
    const auto p = grab.at(static_cast<std::uint32_t>(x), cy);
    for (int k = 0; k < 7; ++k) seen[k] = seen[k] || near_colour(p, kBars[k], 6);
  }
  if (std::count(std::begin(seen), std::end(seen), true) < 5) return false;
  // In a rectangle 360 high this is about row 324, inside the bottom eighth, which starts at 315.
  const auto ry = static_cast<std::uint32_t>(rect.y + rect.h * 0.9f);
  const auto left = grab.at(static_cast<std::uint32_t>(rect.x + rect.w * 0.15f), ry);
  const auto right = grab.at(static_cast<std::uint32_t>(rect.x + rect.w * 0.85f), ry);
  const auto grey = [](Grab::Rgb p) { return std::abs(p.r - p.g) <= 3 && std::abs(p.g - p.b) <= 3; };
  // Red alone can stand for brightness once both samples are known to be grey.
  return grey(left) && grey(right) && right.r - left.r > 100;
}

}  // namespace brelvano::app::testing
