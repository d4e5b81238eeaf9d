#pragma once

#include <cmath>
#include <concepts>
#include <limits>

namespace brelvano::core {

// Float to integer the way the layout code expects it: NaN becomes 0 and
// values outside the target range clamp to its ends. A plain static_cast is
// undefined behaviour out of range.
template <std::integral To, std::floating_point From>
constexpr To saturating_cast(From value) noexcept {
  if (std::isnan(value)) {
    return 0;
  }
  constexpr auto lo = std::numeric_limits<To>::min();
  constexpr auto hi = std::numeric_limits<To>::max();
  if (value <= static_cast<From>(lo)) {
    return lo;
  }
  // static_cast<From>(hi) may round up past hi (2^31-1 -> 2^31 as float), so compare with >=.
  if (value >= static_cast<From>(hi)) {
    return hi;
  }
  return static_cast<To>(value);
}

}  // namespace brelvano::core
