#pragma once

// Geometry derived from a session under its lock: the placements as they are
// on screen (the renderer's display cache while a layout animation runs), the
// source under a canvas point, and the seeding of freeform rectangles.

#include <cstdint>
#include <optional>
#include <vector>

#include "brelvano/core/ink.hpp"
#include "brelvano/core/layout.hpp"
#include "brelvano/core/session.hpp"

namespace brelvano::core {

struct CanvasHit {
  InkScope scope;
  std::optional<std::uint32_t> source;  // present exactly when the scope is a source
  // The point normalised to the hit source's fitted rectangle, or to the canvas.
  float x = 0.0f;
  float y = 0.0f;

  friend bool operator==(const CanvasHit&, const CanvasHit&) = default;
};

// compute_layout, or the cache's shown placements when animateLayout is on and
// the cache's target equals the computed placements exactly. Takes the view lock.
std::vector<Placement> session_placements(const Session& session, const LayoutSettings& settings);
std::vector<Placement> session_placements(const Session& session, const Settings& settings);
void session_placements_into(const Session& session, const LayoutSettings& settings,
                             std::vector<Placement>& out);

// The topmost placement whose fitted rectangle holds the point (left and top
// edges inside, right and bottom edges outside); else the canvas. A coordinate
// that is not a finite number hits nothing and is reported as 0.
CanvasHit hit_test_canvas_point(const Session& session, const LayoutSettings& settings, float px,
                                float py);
CanvasHit hit_test_canvas_point(const Session& session, const Settings& settings, float px,
                                float py);

// Gives every source without a freeform rectangle one taken from its current
// cell, normalised to the layout area. Existing entries are kept.
void seed_freeform_rects(Session& session, const LayoutSettings& settings);
void seed_freeform_rects(Session& session, const Settings& settings);

// Switching the layout as the layout command, the next-layout hot key and the
// remote do: a switch to "freeform" first seeds the rectangles (from the
// "autoGrid" cells when coming from "followActive"); every switch ends the
// boost; "focusFilmstrip" without a focus focuses the first source.
void switch_session_layout(Session& session, const LayoutSettings& settings, LayoutKind layout);
void switch_session_layout(Session& session, const Settings& settings, LayoutKind layout);

}  // namespace brelvano::core
