/*
 * Turns a session and its layout settings into source rectangles, and uses them to resolve canvas
 * points and to seed freeform layouts. Hit testing goes through session_placements, so it sees the
 * same animated positions as other callers of it, while seeding uses the computed layout directly.
 * Switching layouts ties these together: it ends a boost, seeds rectangles if needed and then sets
 * the new kind.
 */
#include "brelvano/core/placements.hpp"

#include <algorithm>
#include <cmath>

namespace brelvano::core {

void session_placements_into(const Session& session, const LayoutSettings& settings,
                             std::vector<Placement>& out) {
  compute_layout_into(session, settings, out);
  if (!session.animateLayout) {
    return;
  }
  // Held until return, so the comparison and the copy see the same cache. The cached positions
  // replace the result only if they were heading for the layout just computed.
  const LockedSessionView view(session);
  // Placement equality compares the eight numbers as floats: a NaN differs.
  if (view->displayCache && view->displayCache->target == out) {
    out.assign(view->displayCache->shown.begin(), view->displayCache->shown.end());
  }
}

std::vector<Placement> session_placements(const Session& session, const LayoutSettings& settings) {
  std::vector<Placement> out;
  out.reserve(session.sources.size());
  session_placements_into(session, settings, out);
  return out;
}

CanvasHit hit_test_canvas_point(const Session& session, const LayoutSettings& settings, float px,
                                float py) {
  const std::vector<Placement> placements = session_placements(session, settings);
  // Goes backwards so that the later placement wins where two overlap.
  for (auto it = placements.rbegin(); it != placements.rend(); ++it) {
    const Rect& r = it->rect;
    // Left and top edges are inside, right and bottom edges outside: x = 100 with w = 50 takes 100
    // but not 150, so touching rectangles never both match. NaN fails these tests.
    if (r.w > 0.0f && r.h > 0.0f && r.x <= px && px < r.x + r.w && r.y <= py &&
        py < r.y + r.h) {
      return {InkScope::of_source(it->id), it->id, (px - r.x) / r.w, (py - r.y) / r.h};
    }
  }
  // A miss is given as fractions of the canvas, not clamped, so a point outside it goes below 0 or
  // above 1.
  CanvasHit hit{InkScope::canvas(), std::nullopt, 0.0f, 0.0f};
  if (session.canvasWidth != 0 && session.canvasHeight != 0) {
    hit.x = std::isfinite(px) ? px / static_cast<float>(session.canvasWidth) : 0.0f;
    hit.y = std::isfinite(py) ? py / static_cast<float>(session.canvasHeight) : 0.0f;
  }
  return hit;
}

void seed_freeform_rects(Session& session, const LayoutSettings& settings) {
  const std::vector<Placement> placements = compute_layout(session, settings);
  // Freeform rectangles are fractions of the layout area, the canvas less the
  // frame insets.
  const auto [area_x, area_y, area_w, area_h] =
      layout_frame(session.canvasWidth, session.canvasHeight, settings).area;
  for (const Placement& p : placements) {
    // Existing rectangles are kept, so seeding again adds only sources that have none.
    const bool has_entry =
        std::any_of(session.freeform.begin(), session.freeform.end(),
                    [&p](const FreeformPlacement& f) { return f.source == p.id; });
    if (has_entry) {
      continue;
    }
    Rect r{};
    if (area_w > 0.0f && area_h > 0.0f) {
      // With an area at x = 20 and 800 wide, a cell at x = 220 and 400 wide becomes x = 0.25, w =
      // 0.5. An empty area leaves zeros, which normalizing raises to the minimum size.
      r = {(p.cell.x - area_x) / area_w, (p.cell.y - area_y) / area_h, p.cell.w / area_w,
           p.cell.h / area_h};
    }
    session.freeform.push_back({normalize_freeform_rect(r), p.id});
  }
}

void switch_session_layout(Session& session, const LayoutSettings& settings, LayoutKind layout) {
  if (layout == LayoutKind::Freeform) {
    // The boost ends first so that the seeds come from the restored layout, not the boosted one.
    leave_boost(session);
    if (session.layout == LayoutKind::FollowActive) {
      session.layout = LayoutKind::AutoGrid;
    }
    // Must run before the kind changes below, since it captures the layout being left.
    seed_freeform_rects(session, settings);
  }
  // Must come before the assignment, because leaving a boost writes the saved layout back.
  leave_boost(session);
  session.layout = layout;
  if (layout == LayoutKind::FocusFilmstrip && !session.focus && !session.sources.empty()) {
    session.focus = session.sources.front().id;
  }
}

}  // namespace brelvano::core

namespace brelvano::core {

// The Settings overloads derive the layout settings and forward to the functions above.
std::vector<Placement> session_placements(const Session& session, const Settings& settings) {
  return session_placements(session, layout_settings(settings));
}

CanvasHit hit_test_canvas_point(const Session& session, const Settings& settings, float px,
                                float py) {
  return hit_test_canvas_point(session, layout_settings(settings), px, py);
}

void seed_freeform_rects(Session& session, const Settings& settings) {
  seed_freeform_rects(session, layout_settings(settings));
}

void switch_session_layout(Session& session, const Settings& settings, LayoutKind layout) {
  switch_session_layout(session, layout_settings(settings), layout);
}

}  // namespace brelvano::core
