/*
 * Computes the in-between state of a layout change at progress t. Placements are paired by id:
 * those found only in the old list shrink and fade out, those only in the new list grow and fade
 * in, and those in both move from old to new. Results are AnimatedPlacement values, so an
 * unfinished transition can serve as the start of the next one.
 */
#include "brelvano/core/transition.hpp"

#include <algorithm>
#include <cmath>

namespace brelvano::core {
namespace {

float lerp(float from, float to, float t) noexcept { return from + (to - from) * t; }

Rect lerp(const Rect& from, const Rect& to, float t) noexcept {
  return {lerp(from.x, to.x, t), lerp(from.y, to.y, t), lerp(from.w, to.w, t),
          lerp(from.h, to.h, t)};
}

bool has_id(std::span<const Placement> list, std::uint32_t id) noexcept {
  return std::any_of(list.begin(), list.end(), [id](const Placement& p) { return p.id == id; });
}

const AnimatedPlacement* find_first(std::span<const AnimatedPlacement> list,
                                    std::uint32_t id) noexcept {
  const auto it = std::find_if(list.begin(), list.end(),
                               [id](const AnimatedPlacement& p) { return p.id == id; });
  return it == list.end() ? nullptr : &*it;
}

}  // namespace

// With x = 0, w = 100 and k = 0.96, x becomes 50 - 48 = 2 and w becomes 96, so the centre stays at
// 50.
Rect scale_about_centre(const Rect& r, float k) noexcept {
  return {r.x + r.w * 0.5f - k * r.w * 0.5f, r.y + r.h * 0.5f - k * r.h * 0.5f, k * r.w,
          k * r.h};
}

void interpolate_placements_into(std::span<const AnimatedPlacement> from,
                                 std::span<const Placement> to, float t,
                                 std::vector<AnimatedPlacement>& out) {
  // Clearing comes first, so from must not be a view of out. The vector keeps its capacity, which
  // lets a caller reuse it from frame to frame.
  out.clear();
  // fmax returns the other argument when one is NaN, so a NaN t counts as 0.
  t = std::fmin(std::fmax(t, 0.0f), 1.0f);

  // At t = 1 departing entries are dropped altogether. Before that they come ahead of the targets
  // in out.
  if (t < 1.0f) {
    const float shrink = 1.0f + (0.96f - 1.0f) * t;
    for (const AnimatedPlacement& entry : from) {
      if (has_id(to, entry.id)) {
        continue;
      }
      const float opacity = entry.opacity * (1.0f - t);
      if (!(opacity > 0.0f)) {
        continue;
      }
      out.push_back({entry.id, entry.cell, scale_about_centre(entry.rect, shrink), opacity, true});
    }
  }

  const float grow = 0.9f + (1.0f - 0.9f) * t;
  for (const Placement& target : to) {
    // Motion starts from the current opacity, not from 0 or 1: an entry at 0.4 reaches 0.7 at t =
    // 0.5.
    if (const AnimatedPlacement* kept = find_first(from, target.id)) {
      out.push_back({target.id, lerp(kept->cell, target.cell, t), lerp(kept->rect, target.rect, t),
                     kept->opacity + (1.0f - kept->opacity) * t, false});
    } else {
      out.push_back({target.id, target.cell, scale_about_centre(target.rect, grow), t, false});
    }
  }
}

std::vector<AnimatedPlacement> interpolate_placements(std::span<const AnimatedPlacement> from,
                                                      std::span<const Placement> to, float t) {
  std::vector<AnimatedPlacement> out;
  out.reserve(from.size() + to.size());
  interpolate_placements_into(from, to, t, out);
  return out;
}

}  // namespace brelvano::core
