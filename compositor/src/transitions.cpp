/*
 * Animates a canvas between layouts: cells glide to new places, fade in when they appear and fade
 * out after they are removed. advance() matches each scene's cells by source_id against stored
 * entries, then writes a scene with the in-between rectangles and opacities. State carries over
 * from call to call, so scenes must come in time order; an earlier time or a new canvas size
 * starts afresh with no animation.
 */
#include "brelvano/compositor/transitions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brelvano::compositor {

namespace {

// A start time infinitely long ago: the elapsed time becomes infinite, progress() returns 1, and
// the "still animating" tests are false.
constexpr double kNever = -std::numeric_limits<double>::infinity();

bool differs(const Rect& a, const Rect& b, float by) {
  return std::fabs(a.x - b.x) > by || std::fabs(a.y - b.y) > by || std::fabs(a.w - b.w) > by ||
         std::fabs(a.h - b.h) > by;
}

Rect lerp(const Rect& a, const Rect& b, float e) {
  return {a.x + (b.x - a.x) * e, a.y + (b.y - a.y) * e, a.w + (b.w - a.w) * e,
          a.h + (b.h - a.h) * e};
}

float progress(double elapsed, double duration) {
  const double t = elapsed / duration;
  // Catches an infinite start time and a zero duration, both of which count as finished.
  if (!std::isfinite(t)) return 1.0f;
  return static_cast<float>(std::clamp(t, 0.0, 1.0));
}

float ease_out_cubic(float t) {
  const float u = 1.0f - t;
  // Fast at first, then slowing: halfway through the time, 1 - 0.125 = 0.875 of the way is done.
  return 1.0f - u * u * u;
}

// Keeps r at the same relative place and size while its parent goes from one rectangle to another.
// With a parent going from x 0, width 100 to x 200, width 50, a child at x 20, width 10 lands at x
// 210, width 5. A parent side near zero would blow up the division, so it scales by 1.
Rect move_with(const Rect& r, const Rect& from, const Rect& to) {
  const float fx = std::fabs(from.w) > 0.001f ? to.w / from.w : 1.0f;
  const float fy = std::fabs(from.h) > 0.001f ? to.h / from.h : 1.0f;
  return {to.x + (r.x - from.x) * fx, to.y + (r.y - from.y) * fy, r.w * fx, r.h * fy};
}

}  // namespace

// Blur regions and related layers follow the frame, but clips follow the cell. The cell's own two
// rectangles are left for the caller to set afterwards, since they serve as the old positions
// here.
void reanchor_cell(CanvasCell& cell, const Rect& old_frame, const Rect& old_cell,
                   const Rect& new_frame, const Rect& new_cell) {
  for (auto& region : cell.blur_rects) {
    region.rect = move_with(region.rect, old_frame, new_frame);
  }
  for (auto& layer : cell.related) {
    layer.rect = move_with(layer.rect, old_frame, new_frame);
    layer.clip = move_with(layer.clip, old_cell, new_cell);
  }
}

void SceneTransitions::reset() {
  last_time.reset();
  entries.clear();
  exiting.clear();
}

// Still true while a removed source is fading out, so its picture is needed until then.
bool SceneTransitions::shows(std::uint32_t source_id) const {
  if (entries.contains(source_id)) return true;
  return std::any_of(exiting.begin(), exiting.end(),
                     [&](const ExitingCell& e) { return e.cell.source_id == source_id; });
}

// Returns false when nothing is moving or fading; out is then untouched and the scene can be drawn
// as it is.
bool SceneTransitions::advance(const CanvasScene& scene, CanvasScene& out) {
  const double now = scene.time;
  double appear = now;
  if (!last_time || now < *last_time || scene.width != last_width ||
      scene.height != last_height) {
    reset();
    last_width = scene.width;
    last_height = scene.height;
    // Cells present in the first scene after a reset count as having appeared long ago, so they
    // show at once without a fade.
    appear = kNever;
  }
  last_time = now;

  // Entries still unmarked after the loop over the scene's cells belong to removed sources.
  for (auto& [id, entry] : entries) entry.seen = false;

  for (const auto& cell : scene.cells) {
    auto it = entries.find(cell.source_id);
    if (it != entries.end()) {
      TransitionEntry& entry = it->second;
      entry.seen = true;
      // Compared with the stored target, so shifts up to a quarter of a unit don't restart a move,
      // but slow drift does once it adds up to more.
      if (differs(cell.frame, entry.to_frame, 0.25f) || differs(cell.cell, entry.to_cell, 0.25f)) {
        // Starting from where the cell was last shown keeps an interrupted move from jumping.
        entry.from_frame = entry.current_frame;
        entry.from_cell = entry.current_cell;
        entry.to_frame = cell.frame;
        entry.to_cell = cell.cell;
        entry.move_start = now;
      }
      entry.cell = cell;
    } else {
      TransitionEntry entry;
      entry.cell = cell;
      entry.from_frame = entry.to_frame = entry.current_frame = cell.frame;
      entry.from_cell = entry.to_cell = entry.current_cell = cell.cell;
      entry.move_start = kNever;
      entry.appear_time = appear;
      entry.seen = true;
      entries.emplace(cell.source_id, std::move(entry));
    }
  }

  for (auto it = entries.begin(); it != entries.end();) {
    if (it->second.seen) {
      ++it;
      continue;
    }
    TransitionEntry& entry = it->second;
    ExitingCell gone{std::move(entry.cell), now};
    // The stored cell sits at its target, but it may have been mid-move. Its parts are shifted to
    // the displayed place, where it then fades. A source that returns meanwhile gets a new entry
    // and is drawn after its fading copy.
    reanchor_cell(gone.cell, gone.cell.frame, gone.cell.cell, entry.current_frame,
                  entry.current_cell);
    gone.cell.frame = entry.current_frame;
    gone.cell.cell = entry.current_cell;
    exiting.push_back(std::move(gone));
    it = entries.erase(it);
  }

  for (std::size_t i = 0; i < exiting.size();) {
    if (now - exiting[i].removed_at >= kExitSeconds) {
      // Swap-remove: the order of the remaining exiting cells may change, as designed.
      exiting[i] = std::move(exiting.back());
      exiting.pop_back();
    } else {
      ++i;
    }
  }

  bool animating = !exiting.empty();
  for (auto& [id, entry] : entries) {
    const float e = ease_out_cubic(progress(now - entry.move_start, kMoveSeconds));
    // Updated even when the call ends up returning false, so the next move starts from the settled
    // place.
    entry.current_frame = lerp(entry.from_frame, entry.to_frame, e);
    entry.current_cell = lerp(entry.from_cell, entry.to_cell, e);
    if (now - entry.move_start < kMoveSeconds || now - entry.appear_time < kAppearSeconds) {
      animating = true;
    }
  }
  if (!animating) {
    return false;
  }

  out = scene;
  for (auto& cell : out.cells) {
    auto it = entries.find(cell.source_id);
    if (it == entries.end()) continue;
    const TransitionEntry& entry = it->second;
    if (differs(cell.frame, entry.current_frame, 0.01f) ||
        differs(cell.cell, entry.current_cell, 0.01f)) {
      reanchor_cell(cell, cell.frame, cell.cell, entry.current_frame, entry.current_cell);
      cell.frame = entry.current_frame;
      cell.cell = entry.current_cell;
    }
    if (now - entry.appear_time < kAppearSeconds) {
      const float p = progress(now - entry.appear_time, kAppearSeconds);
      const float u = 1.0f - p;
      cell.opacity *= 1.0f - u * u * u;
    }
  }
  std::vector<CanvasCell> beneath;
  beneath.reserve(exiting.size() + out.cells.size());
  for (const auto& gone : exiting) {
    // Copied, because the stored cell is needed again for the next frame of the fade.
    CanvasCell cell = gone.cell;
    const float t = progress(now - gone.removed_at, kExitSeconds);
    const float u = 1.0f - t;
    // Falls quickly at first: halfway through, an eighth of the opacity is left.
    cell.opacity *= u * u * u;
    beneath.push_back(std::move(cell));
  }
  // Live cells follow the fading ones, so they come later in the drawing order.
  for (auto& cell : out.cells) beneath.push_back(std::move(cell));
  out.cells = std::move(beneath);
  return true;
}

}  // namespace brelvano::compositor
