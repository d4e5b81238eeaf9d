#include "brelvano/compositor/occlusion.hpp"

#include <algorithm>
#include <cmath>

namespace brelvano::compositor {

namespace {

// The pixels whose centres lie in [lo, hi] on one axis: [ceil(lo - 0.5), floor(hi - 0.5) + 1).
std::pair<std::int32_t, std::int32_t> centres_within(float lo, float hi) {
  const float a = std::ceil(lo - 0.5f);
  const float b = std::floor(hi - 0.5f) + 1.0f;
  const float limit = 1 << 24;
  return {static_cast<std::int32_t>(std::clamp(a, -limit, limit)),
          static_cast<std::int32_t>(std::clamp(b, -limit, limit))};
}

bool finite(const Vec4& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]) && std::isfinite(v[3]);
}

// The pixels a rectangle of canvas coordinates touches, held within GL's integer range.
OccluderRect pixel_bounds(const Vec4& r) {
  const float lim = 1 << 24;
  auto to_int = [&](float v) { return static_cast<std::int32_t>(std::clamp(v, -lim, lim)); };
  return {to_int(std::floor(r[0])), to_int(std::floor(r[1])), to_int(std::ceil(r[0] + r[2])),
          to_int(std::ceil(r[1] + r[3]))};
}

}  // namespace

std::vector<OccluderRect> opaque_interior(const Quad& q) {
  std::vector<OccluderRect> out;
  if (!finite(q.shape) || !finite(q.clip) || !std::isfinite(q.params[0])) return out;
  const float x = q.shape[0];
  const float y = q.shape[1];
  const float w = q.shape[2];
  const float h = q.shape[3];
  if (!(w > 4.0f) || !(h > 4.0f)) return out;
  // Coverage is 1 where the distance is at most -0.5: inside the shape by half a pixel,
  // and past the corner radius along the other axis. One more pixel guards the shader's
  // rounding.
  const float rr = std::fmax(0.0f, std::fmin(q.params[0], std::fmin(w / 2, h / 2)));
  const float m = 1.0f;
  const float cx0 = std::fmax(x, q.clip[0]);
  const float cy0 = std::fmax(y, q.clip[1]);
  const float cx1 = std::fmin(x + w, q.clip[0] + q.clip[2]);
  const float cy1 = std::fmin(y + h, q.clip[1] + q.clip[3]);
  auto add = [&](float x0, float y0, float x1, float y1) {
    // Inside the clip with the same margin: its edges are tested per fragment.
    x0 = std::fmax(x0, cx0 + m);
    y0 = std::fmax(y0, cy0 + m);
    x1 = std::fmin(x1, cx1 - m);
    y1 = std::fmin(y1, cy1 - m);
    const auto [px0, px1] = centres_within(x0, x1);
    const auto [py0, py1] = centres_within(y0, y1);
    if (px1 > px0 && py1 > py0) out.push_back({px0, py0, px1, py1});
  };
  add(x + m, y + rr + m, x + w - m, y + h - rr - m);
  if (rr > 0.0f) add(x + rr + m, y + m, x + w - rr - m, y + h - m);
  return out;
}

bool occludes(const DrawCommand& c, const void* context, TextureOpacity opaque) {
  return opaque != nullptr && !c.multiply && c.quad.mode[0] == kModeTexture &&
         c.quad.params[2] == 1.0f && c.texture.kind == TextureRef::Kind::Source &&
         opaque(context, c.texture);
}

OccluderRect drawn_reach(const Quad& q) {
  const OccluderRect whole = pixel_bounds(q.bounds);
  const float soft = q.params[1];
  if (q.mode[0] != kModeShadow || !finite(q.shape) || !std::isfinite(soft) || !(soft > 0.0f) ||
      !(q.shape[2] >= 0.0f) || !(q.shape[3] >= 0.0f)) {
    return whole;
  }
  // Coverage is 1 - smoothstep(-soft, soft, distance): 0 wherever the distance to the shape
  // is at least the softness, which holds outside the shape's rectangle grown by as much.
  const float g = soft + 1.0f;
  const OccluderRect r = pixel_bounds({q.shape[0] - g, q.shape[1] - g, q.shape[2] + 2 * g, q.shape[3] + 2 * g});
  const OccluderRect out{std::max(whole.x0, r.x0), std::max(whole.y0, r.y0), std::min(whole.x1, r.x1),
                         std::min(whole.y1, r.y1)};
  if (out.x0 >= out.x1 || out.y0 >= out.y1) return {};
  return out;
}

VisibleParts visible_parts(const Quad& q, std::span<const OccluderRect> holes, std::size_t limit) {
  VisibleParts parts;
  if (!finite(q.bounds)) return parts;
  const OccluderRect reach = drawn_reach(q);
  parts.cut = reach != pixel_bounds(q.bounds);
  std::vector<OccluderRect> pieces;
  if (reach.x0 < reach.x1 && reach.y0 < reach.y1) pieces.push_back(reach);
  std::vector<OccluderRect> next;
  for (const OccluderRect& hole : holes) {
    next.clear();
    for (const OccluderRect& p : pieces) {
      const std::int32_t x0 = std::max(p.x0, hole.x0);
      const std::int32_t y0 = std::max(p.y0, hole.y0);
      const std::int32_t x1 = std::min(p.x1, hole.x1);
      const std::int32_t y1 = std::min(p.y1, hole.y1);
      if (x0 >= x1 || y0 >= y1) {
        next.push_back(p);
        continue;
      }
      parts.cut = true;
      if (p.y0 < y0) next.push_back({p.x0, p.y0, p.x1, y0});
      if (y1 < p.y1) next.push_back({p.x0, y1, p.x1, p.y1});
      if (p.x0 < x0) next.push_back({p.x0, y0, x0, y1});
      if (x1 < p.x1) next.push_back({x1, y0, p.x1, y1});
    }
    pieces.swap(next);
    if (pieces.size() > limit) {
      return {};
    }
  }
  if (parts.cut) parts.pieces = std::move(pieces);
  return parts;
}

}  // namespace brelvano::compositor
