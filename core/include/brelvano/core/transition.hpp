#pragma once

// One frame of a layout transition: kept sources glide, new ones fade in while
// growing from 90 %, leaving ones fade out while shrinking by 4 %.

#include <span>
#include <vector>

#include "brelvano/core/layout_types.hpp"

namespace brelvano::core {

// (x + w/2 − k·w/2, y + h/2 − k·h/2, k·w, k·h).
Rect scale_about_centre(const Rect& r, float k) noexcept;

// `from` is what the canvas showed when the transition began (it may hold
// leaving and half-faded entries), `to` the new target, `t` the eased progress
// (clamped to 0..1; a NaN counts as 0). Leaving entries come first, in `from`
// order, then the entries of `to` in `to` order.
std::vector<AnimatedPlacement> interpolate_placements(std::span<const AnimatedPlacement> from,
                                                      std::span<const Placement> to, float t);
// The same into out (cleared first), so that a caller can keep its buffer.
void interpolate_placements_into(std::span<const AnimatedPlacement> from,
                                 std::span<const Placement> to, float t,
                                 std::vector<AnimatedPlacement>& out);

}  // namespace brelvano::core
