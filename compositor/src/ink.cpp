/*
 * Turns ink entries into quads: one per stroke segment, plus arrow heads and laser dots.
 * draw_ink_strokes makes two passes over the entries. The first sends see-through strokes,
 * highlighters and laser trails to layer_quads and grows the bounds of the two layers, which are
 * then laid over the canvas by composite quads. The second draws opaque pens and arrows, and the
 * laser dots, straight into the main quads. Strokes are smoothed into the shared InkScratch before
 * drawing, and its contents last only until the next one.
 */
#include "brelvano/compositor/ink.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "brelvano/compositor/quad.hpp"

namespace brelvano::compositor {

namespace {

// Says where emit puts a quad. The two layers share layer_quads and are told apart by mode[1], 1
// for the highlighter and 0 for other ink.
enum class Target : std::uint8_t { Quads, InkLayer, HighlightLayer };

float dist(const InkPointPx& a, const InkPointPx& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// Works on edges, then goes back to a size: {0, 0, 10, 10} joined with {5, -2, 10, 4} has edges 0,
// -2, 15 and 10, giving {0, -2, 15, 12}.
void grow_bounds(std::optional<Rect>& bounds, const Vec4& b) {
  if (!bounds) {
    bounds = Rect{b[0], b[1], b[2], b[3]};
    return;
  }
  const float x0 = std::fmin(bounds->x, b[0]);
  const float y0 = std::fmin(bounds->y, b[1]);
  const float x1 = std::fmax(bounds->x + bounds->w, b[0] + b[2]);
  const float y1 = std::fmax(bounds->y + bounds->h, b[1] + b[3]);
  bounds = Rect{x0, y0, x1 - x0, y1 - y0};
}

void emit(DrawList& list, Target target, Quad q) {
  if (target == Target::Quads) {
    DrawCommand c;
    c.quad = q;
    list.quads.push_back(c);
    return;
  }
  const bool highlight = target == Target::HighlightLayer;
  q.mode[1] = highlight ? 1u : 0u;
  // These bounds later limit the composite quad to the part of the layer that was drawn on.
  grow_bounds(highlight ? list.highlight_bounds : list.ink_bounds, q.bounds);
  list.layer_quads.push_back(q);
}

struct StrokeLook {
  Vec4 colour;  // linear rgb and the colour alpha
  float half_width;
  bool highlighter;
  float radius(float pressure) const {
    // Pressure 0 keeps 35% of the half width and pressure 1 all of it: a half width of 4 at
    // pressure 0.5 gives 4 * 0.675 = 2.7. A highlighter keeps one width throughout.
    return highlighter ? half_width
                       : half_width * (std::clamp(pressure, 0.0f, 1.0f) * 0.65f + 0.35f);
  }
};

StrokeLook look_of(const InkEntry& e, float alpha) {
  StrokeLook l;
  // The entry's alpha multiplies the one in the colour's top byte: 0.5 with a byte of 128 gives
  // about 0.25.
  l.colour = linear_rgb_alpha(
      e.color, std::clamp(alpha, 0.0f, 1.0f) * static_cast<float>(e.color >> 24) / 255.0f);
  // At least half a pixel, so the thinnest stroke is still about one pixel wide at full pressure.
  l.half_width = std::fmax(e.width * 0.5f, 0.5f);
  l.highlighter = e.tool == InkTool::Highlighter;
  return l;
}

// A round-ended segment with radius ra at p0 and rb at p1. Here shape holds the two end points,
// not a rectangle, and uv[1] and uv[2] hold a factor for each end: 1 here, replaced by the fade in
// draw_laser_trail.
Quad segment_quad(const InkPointPx& p0, const InkPointPx& p1, float ra, float rb,
                  const Vec4& colour) {
  Quad q;
  // The larger radius plus 1.5 pixels, so that the bounds hold both round ends and their soft
  // edge.
  const float m = std::fmax(ra, rb) + 1.5f;
  const float x0 = std::fmin(p0.x, p1.x) - m;
  const float y0 = std::fmin(p0.y, p1.y) - m;
  const float x1 = std::fmax(p0.x, p1.x) + m;
  const float y1 = std::fmax(p0.y, p1.y) + m;
  q.bounds = {x0, y0, x1 - x0, y1 - y0};
  q.shape = {p0.x, p0.y, p1.x, p1.y};
  q.color0 = colour;
  q.uv = {rb, 1, 1, 0};
  q.params = {ra, 0, 1, 1};
  q.mode = {kModeSegment, 0, 0, 0};
  return q;
}

// Draws the polyline one quad per segment. `limit` is the length to leave off at the end, which
// draw_arrow uses to stop the shaft inside its head.
void draw_segments(const std::vector<InkPointPx>& pts, const StrokeLook& look, Target target,
                   std::optional<float> limit, DrawList& list) {
  if (pts.empty()) return;
  // A single point, as from a tap, becomes a dot: a segment whose ends coincide.
  if (pts.size() == 1) {
    const float r = look.radius(pts[0].pressure);
    Quad q = segment_quad(pts[0], pts[0], r, r, look.colour);
    emit(list, target, q);
    return;
  }
  float stop = std::numeric_limits<float>::infinity();
  if (limit) {
    float total = 0.0f;
    for (std::size_t i = 1; i < pts.size(); ++i) total += dist(pts[i - 1], pts[i]);
    // A stroke of 100 with a limit of 12 stops at 88. A limit longer than the stroke makes this
    // negative, and nothing is drawn.
    stop = total - *limit;
  }
  float walked = 0.0f;
  for (std::size_t i = 1; i < pts.size(); ++i) {
    if (!(walked < stop)) break;
    InkPointPx a = pts[i - 1];
    InkPointPx b = pts[i];
    const float l = dist(a, b);
    if (walked + l > stop && l > 0.0f) {
      // Cuts the segment that crosses the stop, pressure included: with 80 walked, a length of 20
      // and a stop at 88, t is 0.4.
      const float t = (stop - walked) / l;
      b = {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t,
           a.pressure + (b.pressure - a.pressure) * t};
    }
    emit(list, target, segment_quad(a, b, look.radius(a.pressure), look.radius(b.pressure), look.colour));
    // Adds the full length even after a cut, which carries `walked` past the stop and ends the
    // loop.
    walked += l;
  }
}

void draw_arrow(const std::vector<InkPointPx>& pts, const InkEntry& e, float alpha, Target target,
                float scale, DrawList& list) {
  const StrokeLook look = look_of(e, alpha);
  if (pts.size() < 2) {
    draw_segments(pts, look, target, std::nullopt, list);
    return;
  }
  float total = 0.0f;
  for (std::size_t i = 1; i < pts.size(); ++i) total += dist(pts[i - 1], pts[i]);
  // Under one pixel there is no dependable direction for a head, so only the stroke is drawn.
  if (total < 1.0f) {
    draw_segments(pts, look, target, std::nullopt, list);
    return;
  }
  // Head length grows with the line width but is held to the stroke's length, or to twice the
  // width if that is more. At scale 1 and width 5 it is 23 for a stroke of 200, and 12 for a
  // stroke of 12.
  const float h = std::fmin(10.0f * scale + 2.6f * e.width, std::fmax(total, 2.0f * e.width));
  const InkPointPx& tip = pts.back();
  // Stays the first point when the walk back runs out before covering h.
  InkPointPx base = pts.front();
  float walked = 0.0f;
  // Walks back from the tip by h along the stroke, so the head follows the curve's general
  // direction and not its last tiny segment.
  for (std::size_t i = pts.size() - 1; i > 0; --i) {
    const InkPointPx& newer = pts[i];
    const InkPointPx& older = pts[i - 1];
    const float l = dist(older, newer);
    if (l <= 0.0f) continue;
    if (walked + l >= h) {
      const float t = (h - walked) / l;
      base = {newer.x + (older.x - newer.x) * t, newer.y + (older.y - newer.y) * t, 1};
      break;
    }
    walked += l;
  }
  const float dx0 = tip.x - base.x;
  const float dy0 = tip.y - base.y;
  // The floor avoids a division by zero when the stroke loops back and the base lands on the tip.
  const float len = std::fmax(std::hypot(dx0, dy0), 0.001f);
  const float dx = dx0 / len;
  const float dy = dy0 / len;
  // The shaft ends 0.6 h before the tip and the head starts h before it, so they overlap: with h
  // at 23 the shaft reaches 9.2 into the head.
  draw_segments(pts, look, target, 0.6f * h, list);

  const float cx = tip.x - dx * h;
  const float cy = tip.y - dy * h;
  const float k = 0.55f * h;
  // The rear corners lie 0.55 h to each side, at right angles to the direction, which makes the
  // head 1.1 h wide.
  const float c1x = cx - dy * k, c1y = cy + dx * k;
  const float c2x = cx + dy * k, c2y = cy - dx * k;
  const float r = look.radius(tip.pressure);
  const float ax = tip.x + dx * r / 2;
  const float ay = tip.y + dy * r / 2;
  Quad q;
  const float x0 = std::min({ax, c1x, c2x}) - 1.5f;
  const float y0 = std::min({ay, c1y, c2y}) - 1.5f;
  const float x1 = std::max({ax, c1x, c2x}) + 1.5f;
  const float y1 = std::max({ay, c1y, c2y}) + 1.5f;
  q.bounds = {x0, y0, x1 - x0, y1 - y0};
  // The three corners are split over two fields: shape takes the apex and c2, uv takes c1.
  q.shape = {ax, ay, c2x, c2y};
  q.uv = {c1x, c1y, 0, 0};
  q.color0 = linear_rgba(e.color);
  // The stroke's alpha travels in params[2] here, whereas look_of folds it into the colour for
  // segments.
  q.params = {0, 0, std::clamp(alpha, 0.0f, 1.0f), 1};
  q.mode = {kModeTriangle, 0, 0, 0};
  emit(list, target == Target::Quads ? Target::Quads : Target::InkLayer, q);
}

void draw_laser_trail(const std::vector<InkPointPx>& pts, const InkEntry& e, float scale,
                      DrawList& list) {
  if (pts.size() < 2) return;
  const Vec4 colour = linear_rgb_alpha(
      e.color, std::fmin(e.alpha * 0.85f, 1.0f) * static_cast<float>(e.color >> 24) / 255.0f);
  const float W = std::fmax(e.width * 0.5f, 2.0f);
  const float L = 220.0f * scale;
  float d = 0.0f;
  // Goes from the newest point backwards and stops once 220 scaled pixels are covered, so the
  // trail fades with distance from the dot.
  for (std::size_t i = pts.size() - 1; i > 0 && d < L; --i) {
    const InkPointPx& b = pts[i];
    const InkPointPx& a = pts[i - 1];
    const float l = dist(a, b);
    // Halfway along, (1 - 0.5)^1.6 is about 0.33, and the radius about 0.53 W. The fmin keeps the
    // base of pow from going negative, which would give NaN, on a last segment that runs past L.
    const float fa = std::pow(1.0f - std::fmin((d + l) / L, 1.0f), 1.6f);
    const float fb = std::pow(1.0f - std::fmin(d / L, 1.0f), 1.6f);
    const float ra = (fa * 0.7f + 0.3f) * W;
    const float rb = (fb * 0.7f + 0.3f) * W;
    Quad q = segment_quad(a, b, ra, rb, colour);
    q.uv = {rb, fa, fb, 0};
    emit(list, Target::InkLayer, q);
    d += l;
  }
}

// Needs at least one point; the caller skips empty entries. Glow, dot and core are pushed in that
// order, each over the one before. At scale 1 and width 4 their radii are 11.2, 7 and 3.15.
void draw_laser_dot(const InkEntry& e, float scale, DrawList& list) {
  const InkPointPx& p = e.points.back();
  const float r = std::fmax(e.width * 1.1f, 7.0f * scale);
  const float o = std::fmin(e.alpha, 1.0f);
  Vec4 colour = linear_rgba(e.color);
  auto square = [&](float half) { return Vec4{p.x - half, p.y - half, 2 * half, 2 * half}; };
  DrawCommand glow;
  const float g = 1.6f * r;
  glow.quad.shape = square(g);
  glow.quad.bounds = square(g + 24.0f * scale);
  glow.quad.color0 = {colour[0], colour[1], colour[2], 110.0f / 255.0f};
  glow.quad.params = {g, std::fmax(12.0f * scale, 0.5f), o, 1};
  glow.quad.mode = {kModeShadow, 0, 0, 0};
  list.quads.push_back(glow);
  DrawCommand dot;
  dot.quad.bounds = dot.quad.shape = square(r);
  dot.quad.color0 = colour;
  // A corner radius of half the side turns the square into a circle.
  dot.quad.params = {r, 0, o, 1};
  list.quads.push_back(dot);
  DrawCommand core;
  const float rc = 0.45f * r;
  core.quad.bounds = core.quad.shape = square(rc);
  core.quad.color0 = {1.0f, 0.871367f, 0.871367f, 0.921569f};  // #fff0f0 at 235
  core.quad.params = {rc, 0, o, 1};
  list.quads.push_back(core);
}

// Clips the layer's bounds to the area and gives the same rectangle as fractions of it, so the
// layer is laid down in place at its own size. Bounds {-10, 20, 60, 40} in an area of 200 by 100
// become {0, 20, 50, 40} with uv {0, 0.2, 0.25, 0.6}. Bounds wholly outside give a size of 0. The
// area must not be empty, as its size is a divisor.
DrawCommand composite(const Rect& b, const Rect& area, TextureRef texture, bool multiply, float opacity) {
  const float lox = std::fmax(b.x, 0.0f);
  const float loy = std::fmax(b.y, 0.0f);
  const float hix = std::fmin(b.x + b.w, area.w);
  const float hiy = std::fmin(b.y + b.h, area.h);
  const float w = std::fmax(hix - lox, 0.0f);
  const float h = std::fmax(hiy - loy, 0.0f);
  DrawCommand c;
  c.texture = texture;
  c.multiply = multiply;
  c.quad.bounds = c.quad.shape = {lox, loy, w, h};
  c.quad.uv = {lox / area.w, loy / area.h, (lox + w) / area.w, (loy + h) / area.h};
  c.quad.color0 = {1, 1, 1, 1};
  c.quad.params = {0, 0, opacity, 1};
  c.quad.mode = {kModePremultiplied, 0, 0, 0};
  return c;
}

}  // namespace

// Thins the points, then runs a centripetal Catmull-Rom curve through those kept and samples it.
// The result is in scratch.points. `points` must not be one of the scratch vectors, which are
// cleared first.
void resample_ink_points(const std::vector<InkPointPx>& points, float spacing, InkScratch& scratch) {
  auto& kept = scratch.kept;
  auto& out = scratch.points;
  kept.clear();
  out.clear();
  if (points.empty()) return;
  kept.push_back(points.front());
  for (std::size_t i = 1; i < points.size(); ++i) {
    const float dx = points[i].x - kept.back().x;
    const float dy = points[i].y - kept.back().y;
    // 0.5625 is 0.75 squared: points nearer than 0.75 pixels to the last one kept are dropped.
    if (dx * dx + dy * dy >= 0.5625f) kept.push_back(points[i]);
  }
  const InkPointPx& last = points.back();
  if (last.x != kept.back().x || last.y != kept.back().y) {
    // The stroke must end where the input ends, so the true last point replaces the last kept one.
    // With a single kept point the first stays, and the stroke is a dot.
    if (kept.size() > 1) kept.back() = last;
  }
  if (kept.size() <= 2) {
    out = kept;
    return;
  }
  for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
    const InkPointPx& a = kept[i];
    const InkPointPx& b = kept[i + 1];
    // The curve needs a neighbour on each side, so at the ends one is made by mirroring: a at 10
    // and b at 14 give 6.
    const InkPointPx c = i > 0 ? kept[i - 1] : InkPointPx{2 * a.x - b.x, 2 * a.y - b.y, a.pressure};
    const InkPointPx f = i + 2 < kept.size() ? kept[i + 2] : InkPointPx{2 * b.x - a.x, 2 * b.y - a.y, b.pressure};
    // Knots are spaced by the square root of the distance, counted from 0. The floor keeps them
    // apart, since their differences are divisors below.
    const float t1 = std::fmax(std::sqrt(dist(c, a)), 1e-4f);
    const float t2 = t1 + std::fmax(std::sqrt(dist(a, b)), 1e-4f);
    const float t3 = t2 + std::fmax(std::sqrt(dist(b, f)), 1e-4f);
    // A span of 9 at spacing 2 gives 5 steps. The cap of 48 bounds the work for one long span.
    const int T = std::clamp(static_cast<int>(std::ceil(dist(a, b) / spacing)), 1, 48);
    // Each span emits its start but not its end, which the next span or the final push_back
    // supplies, so no point is doubled.
    for (int k = 0; k < T; ++k) {
      const float s = static_cast<float>(k) / static_cast<float>(T);
      const float t = t1 + (t2 - t1) * s;
      auto mix = [](float p, float q, float w) { return p + w * (q - p); };
      const float w1 = t / t1, w2 = (t - t1) / (t2 - t1), w3 = (t - t2) / (t3 - t2);
      const float a1x = mix(c.x, a.x, w1), a1y = mix(c.y, a.y, w1);
      const float a2x = mix(a.x, b.x, w2), a2y = mix(a.y, b.y, w2);
      const float a3x = mix(b.x, f.x, w3), a3y = mix(b.y, f.y, w3);
      const float u1 = t / t2, u2 = (t - t1) / (t3 - t1);
      const float b1x = mix(a1x, a2x, u1), b1y = mix(a1y, a2y, u1);
      const float b2x = mix(a2x, a3x, u2), b2y = mix(a2y, a3y, u2);
      // Last level of the interpolation: w2 serves again because this blend covers the same knot
      // span, t1 to t2.
      out.push_back({mix(b1x, b2x, w2), mix(b1y, b2y, w2), a.pressure + (b.pressure - a.pressure) * s});
    }
  }
  out.push_back(kept.back());
}

void draw_ink_strokes(const std::vector<InkEntry>& entries, const Rect& area,
                      bool transparent_target, InkScratch& scratch, DrawList& list, float scale) {
  const float spacing = std::fmax(scale, 0.5f) * 2.0f;
  // Written as a negated comparison so that a NaN alpha is skipped too.
  auto skipped = [](const InkEntry& e) { return e.points.empty() || !(e.alpha > 0.0f); };
  for (const auto& e : entries) {
    if (skipped(e)) continue;
    // Segments overlap at their joints, and blending see-through ones directly onto the canvas
    // would darken each joint, so such strokes go through a layer.
    const bool layered = e.tool == InkTool::Highlighter || e.tool == InkTool::Laser || e.alpha < 0.999f;
    if (!layered) continue;
    resample_ink_points(e.points, spacing, scratch);
    switch (e.tool) {
      case InkTool::Pen:
        draw_segments(scratch.points, look_of(e, e.alpha), Target::InkLayer, std::nullopt, list);
        break;
      case InkTool::Highlighter:
        draw_segments(scratch.points, look_of(e, e.alpha * 0.65f), Target::HighlightLayer,
                      std::nullopt, list);
        break;
      case InkTool::Arrow:
        draw_arrow(scratch.points, e, e.alpha, Target::InkLayer, scale, list);
        break;
      case InkTool::Laser:
        draw_laser_trail(scratch.points, e, scale, list);
        break;
    }
  }
  // The highlight layer goes down before the ink layer, so ink stays on top of highlighting
  // whatever the order of the entries.
  if (list.highlight_bounds) {
    if (transparent_target) {
      // Multiplying needs something beneath to tint, so a transparent target gets one plain
      // overlay.
      list.quads.push_back(composite(*list.highlight_bounds, area, TextureRef::highlight_layer(), false, 0.6f));
    } else {
      // The highlighter tints what lies beneath it, then adds a little of its own colour.
      list.quads.push_back(composite(*list.highlight_bounds, area, TextureRef::highlight_layer(), true, 1.0f));
      list.quads.push_back(composite(*list.highlight_bounds, area, TextureRef::highlight_layer(), false, 0.35f));
    }
  }
  if (list.ink_bounds) {
    list.quads.push_back(composite(*list.ink_bounds, area, TextureRef::ink_layer(), false, 1.0f));
  }
  // Opaque strokes land above both layers, even when their entries come before see-through ones.
  for (const auto& e : entries) {
    if (skipped(e) || e.tool == InkTool::Highlighter) continue;
    if (e.tool == InkTool::Laser) {
      draw_laser_dot(e, scale, list);
      continue;
    }
    if (e.alpha < 0.999f) continue;
    resample_ink_points(e.points, spacing, scratch);
    if (e.tool == InkTool::Arrow) {
      draw_arrow(scratch.points, e, 1.0f, Target::Quads, scale, list);
    } else {
      draw_segments(scratch.points, look_of(e, 1.0f), Target::Quads, std::nullopt, list);
    }
  }
}

}  // namespace brelvano::compositor
