#include "brelvano/compositor/damage.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace brelvano::compositor {

namespace {

// Around every changed quad: its edge pixels, and the texels a linear sample there may
// touch with a weight that rounds to almost nothing.
constexpr std::int32_t kMargin = 2;
// Rectangles closer than this are redrawn as one: a pass costs more than a few rows.
constexpr std::int32_t kNear = 16;

PixelRect unite(const PixelRect& a, const PixelRect& b) {
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

bool intersects(const PixelRect& a, const PixelRect& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

bool contains(const PixelRect& a, const PixelRect& b) {
  return a.x0 <= b.x0 && a.y0 <= b.y0 && a.x1 >= b.x1 && a.y1 >= b.y1;
}

bool near(const PixelRect& a, const PixelRect& b) {
  return a.x0 - kNear < b.x1 && b.x0 - kNear < a.x1 && a.y0 - kNear < b.y1 && b.y0 - kNear < a.y1;
}

std::int32_t clamp_to(double v, std::int32_t hi) {
  if (!(v > 0.0)) return 0;
  if (v >= static_cast<double>(hi)) return hi;
  return static_cast<std::int32_t>(v);
}

// Pixels [x, x + w) × [y, y + h) widened by `margin`, within the canvas; a rectangle that is
// not a number covers the whole canvas.
PixelRect pixel_rect(float x, float y, float w, float h, std::int32_t margin, std::uint32_t width,
                     std::uint32_t height) {
  const auto W = static_cast<std::int32_t>(std::min<std::uint32_t>(width, 1u << 30));
  const auto H = static_cast<std::int32_t>(std::min<std::uint32_t>(height, 1u << 30));
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) {
    return {0, 0, W, H};
  }
  const double x0 = std::floor(static_cast<double>(x)) - margin;
  const double y0 = std::floor(static_cast<double>(y)) - margin;
  const double x1 = std::ceil(static_cast<double>(x) + static_cast<double>(std::fmax(w, 0.0f))) + margin;
  const double y1 = std::ceil(static_cast<double>(y) + static_cast<double>(std::fmax(h, 0.0f))) + margin;
  return {clamp_to(x0, W), clamp_to(y0, H), clamp_to(x1, W), clamp_to(y1, H)};
}

PixelRect quad_rect(const Quad& q, std::uint32_t width, std::uint32_t height) {
  return pixel_rect(q.bounds[0], q.bounds[1], q.bounds[2], q.bounds[3], kMargin, width, height);
}

// The canvas pixel range along one axis of a shape [s0, s0 + size) whose texture range is
// [t0, t1) (normalised) over `texels` texels, that samples texels [a, b). Open ends (a
// texel at the texture's edge, which clamping repeats outward) reach to the quad's edge.
// False when the placement does not map.
bool texel_span(double s0, double size, double t0, double t1, double texels, double a, double b, bool from_edge,
                bool to_edge, double& lo, double& hi) {
  const double dt = t1 - t0;
  if (!std::isfinite(s0) || !std::isfinite(size) || !std::isfinite(t0) || !std::isfinite(t1) ||
      size < 0.001 || texels <= 0.0 || std::fabs(dt) * texels < 1e-9) {
    return false;
  }
  // Texel coordinate of a pixel centre p: (t0 + (p - s0) / size × dt) × texels; its box filter
  // spans half a pixel's worth of texels each way, and each of its linear samples at c reads
  // texels floor(c − 0.5) and the next: texel k is read by samples in [k − 0.5, k + 1.5).
  const double half = std::fabs(dt) * texels / size * 0.5;
  const double c0 = a - 0.5 - half;
  const double c1 = b + 0.5 + half;
  const auto pixel_at = [&](double c) { return s0 + (c / texels - t0) / dt * size; };
  double p0 = pixel_at(c0);
  double p1 = pixel_at(c1);
  bool open0 = from_edge;
  bool open1 = to_edge;
  if (dt < 0) {
    std::swap(p0, p1);
    std::swap(open0, open1);
  }
  lo = open0 ? -1e18 : p0;
  hi = open1 ? 1e18 : p1;
  return std::isfinite(p0) && std::isfinite(p1);
}

// A few rectangles that cover everything added: each new one joins a rectangle it is near,
// and past the limit the one whose union grows least.
class DamageSet {
 public:
  void add(PixelRect r) {
    if (r.empty()) return;
    for (;;) {
      auto it = std::find_if(rects_.begin(), rects_.end(), [&](const PixelRect& o) { return near(o, r); });
      if (it == rects_.end()) break;
      r = unite(*it, r);
      rects_.erase(it);
    }
    if (rects_.size() < kMaxDamageRects) {
      rects_.push_back(r);
      return;
    }
    std::size_t best = 0;
    std::int64_t growth = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = 0; i < rects_.size(); ++i) {
      const std::int64_t g = unite(rects_[i], r).area() - rects_[i].area();
      if (g < growth) {
        growth = g;
        best = i;
      }
    }
    r = unite(rects_[best], r);
    rects_.erase(rects_.begin() + static_cast<std::ptrdiff_t>(best));
    add(r);
  }
  std::vector<PixelRect>& rects() { return rects_; }

 private:
  std::vector<PixelRect> rects_;
};

// The indices of two sequences that differ: a common head and tail are left out; between
// them, sequences of one length are compared pair by pair, others count whole.
void diff_sequences(std::size_t na, std::size_t nb, const std::function<bool(std::size_t, std::size_t)>& same,
                    const std::function<void(std::size_t)>& changed_a,
                    const std::function<void(std::size_t)>& changed_b, std::size_t& head, std::size_t& tail) {
  const std::size_t n = std::min(na, nb);
  head = 0;
  while (head < n && same(head, head)) ++head;
  tail = 0;
  while (tail < n - head && same(na - 1 - tail, nb - 1 - tail)) ++tail;
  if (na == nb) {
    for (std::size_t i = head; i < na - tail; ++i) {
      if (!same(i, i)) {
        changed_a(i);
        changed_b(i);
      }
    }
    return;
  }
  for (std::size_t i = head; i < na - tail; ++i) changed_a(i);
  for (std::size_t j = head; j < nb - tail; ++j) changed_b(j);
}

}  // namespace

std::optional<PixelRect> blur_footprint(const BlurJob& job, std::uint32_t width, std::uint32_t height,
                                        BlurFactor factor) {
  const auto region = blur_region(job, width, height, factor.factor, blur_pair_size(width, height, factor.factor));
  if (!region) return std::nullopt;
  return pixel_rect(region->x0, region->y0, region->x1 - region->x0, region->y1 - region->y0, kMargin, width,
                    height);
}

bool partial_redraw_pays(std::span<const PixelRect> rects, std::span<const PixelRect> blur_footprints,
                         std::uint32_t width, std::uint32_t height) {
  std::int64_t blurs = 0;
  for (const PixelRect& f : blur_footprints) blurs += f.area();
  const std::int64_t full = kPassCostPixels + std::int64_t{width} * height + blurs;
  std::int64_t partial = 0;
  for (const PixelRect& r : rects) {
    partial += kPassCostPixels + r.area();
    for (const PixelRect& f : blur_footprints) {
      if (intersects(r, f)) partial += f.area();
    }
  }
  return partial < full;
}

std::optional<PixelRect> texels_on_canvas(const Quad& quad, const TexelRect& texels, std::uint32_t texture_width,
                                          std::uint32_t texture_height, std::uint32_t width,
                                          std::uint32_t height) {
  if (quad.mode[0] != kModeTexture || texels.width == 0 || texels.height == 0) return std::nullopt;
  const double a_x = texels.x;
  const double b_x = std::uint64_t{texels.x} + texels.width;
  const double a_y = texels.y;
  const double b_y = std::uint64_t{texels.y} + texels.height;
  double x_lo = 0, x_hi = 0, y_lo = 0, y_hi = 0;
  if (!texel_span(quad.shape[0], quad.shape[2], quad.uv[0], quad.uv[2], texture_width, a_x, b_x, texels.x == 0,
                  b_x >= texture_width, x_lo, x_hi) ||
      !texel_span(quad.shape[1], quad.shape[3], quad.uv[1], quad.uv[3], texture_height, a_y, b_y, texels.y == 0,
                  b_y >= texture_height, y_lo, y_hi)) {
    return std::nullopt;
  }
  // Pixel x has its centre at x + 0.5: it is reached when lo < x + 0.5 < hi. The span already
  // holds every sample that reads a changed texel, with the filter's whole reach, and the
  // quad's own edges do not move, so the only slack needed is for the shader's rounding of
  // texture coordinates: a sixty-fourth of a pixel, far more than single precision loses.
  constexpr double kSlack = 1.0 / 64.0;
  const PixelRect bounds = quad_rect(quad, width, height);
  const auto within = [](double v, std::int32_t lo, std::int32_t hi) {
    return static_cast<std::int32_t>(std::clamp(v, static_cast<double>(lo), static_cast<double>(hi)));
  };
  const PixelRect r{within(std::floor(x_lo - 0.5 - kSlack) + 1, bounds.x0, bounds.x1),
                    within(std::floor(y_lo - 0.5 - kSlack) + 1, bounds.y0, bounds.y1),
                    within(std::ceil(x_hi - 0.5 + kSlack), bounds.x0, bounds.x1),
                    within(std::ceil(y_hi - 0.5 + kSlack), bounds.y0, bounds.y1)};
  if (r.empty()) return PixelRect{};
  return r;
}

std::optional<std::vector<PixelRect>> canvas_damage(const CanvasPicture& before, const CanvasPicture& after) {
  const std::uint32_t W = after.width;
  const std::uint32_t H = after.height;
  if (before.width != W || before.height != H || before.atlas_generation != after.atlas_generation ||
      before.factor != after.factor || before.versions.size() != before.list.quads.size() ||
      after.versions.size() != after.list.quads.size()) {
    return std::nullopt;
  }
  DamageSet damage;
  const auto& qa = before.list.quads;
  const auto& qb = after.list.quads;
  std::size_t head = 0;
  std::size_t tail = 0;
  // A quad that stayed as it was but whose texture's picture changed: only where the
  // texels changed, when the texture tells; the whole quad otherwise.
  const auto texture_only = [&](std::size_t i) {
    return i < qb.size() && before.versions[i] != after.versions[i] && qa[i].texture == qb[i].texture &&
           qa[i].multiply == qb[i].multiply && qa[i].quad == qb[i].quad;
  };
  const auto add_texture_change = [&](std::size_t i) {
    if (!after.texture_changes) return false;
    const auto change = after.texture_changes(qb[i].texture, before.versions[i], after.versions[i]);
    if (!change) return false;
    std::vector<PixelRect> mapped;
    mapped.reserve(change->rects.size());
    for (const TexelRect& t : change->rects) {
      const auto r = texels_on_canvas(qb[i].quad, t, change->width, change->height, W, H);
      if (!r) return false;
      mapped.push_back(*r);
    }
    for (const PixelRect& r : mapped) damage.add(r);
    return true;
  };
  std::vector<std::size_t> changed_pairs;
  diff_sequences(
      qa.size(), qb.size(),
      [&](std::size_t i, std::size_t j) {
        return before.versions[i] == after.versions[j] && qa[i].texture == qb[j].texture &&
               qa[i].multiply == qb[j].multiply && qa[i].quad == qb[j].quad;
      },
      [&](std::size_t i) {
        if (qa.size() == qb.size() && texture_only(i) && add_texture_change(i)) {
          changed_pairs.push_back(i);
          return;
        }
        damage.add(quad_rect(qa[i].quad, W, H));
      },
      [&](std::size_t j) {
        if (!changed_pairs.empty() && changed_pairs.back() == j) return;
        damage.add(quad_rect(qb[j].quad, W, H));
      },
      head, tail);

  // A blur runs after a count of quads: it keeps its place when that count points into the
  // common head, or as far from the end into the common tail.
  const auto placed_alike = [&](std::uint64_t ia, std::uint64_t ib) {
    ia = std::min<std::uint64_t>(ia, qa.size());
    ib = std::min<std::uint64_t>(ib, qb.size());
    if (qa.size() == qb.size()) return ia == ib;
    if (ia <= head) return ib == ia;
    if (ia >= qa.size() - tail) return qa.size() - ia == qb.size() - ib;
    return false;
  };
  const auto& ja = before.list.blur_jobs;
  const auto& jb = after.list.blur_jobs;
  const auto add_job = [&](const BlurJob& job) {
    if (auto f = blur_footprint(job, W, H, after.factor)) damage.add(*f);
  };
  if (ja.size() == jb.size()) {
    for (std::size_t i = 0; i < ja.size(); ++i) {
      if (ja[i].rect != jb[i].rect || ja[i].clip != jb[i].clip || ja[i].corner_radius != jb[i].corner_radius ||
          !placed_alike(ja[i].index, jb[i].index)) {
        add_job(ja[i]);
        add_job(jb[i]);
      }
    }
  } else {
    for (const auto& job : ja) add_job(job);
    for (const auto& job : jb) add_job(job);
  }

  const auto& la = before.list.layer_quads;
  const auto& lb = after.list.layer_quads;
  diff_sequences(
      la.size(), lb.size(), [&](std::size_t i, std::size_t j) { return la[i] == lb[j]; },
      [&](std::size_t i) { damage.add(quad_rect(la[i], W, H)); },
      [&](std::size_t j) { damage.add(quad_rect(lb[j], W, H)); }, head, tail);

  // A blur reads the pixels of its region as the quads before it left them: a rectangle that
  // touches a region takes all of it, and may then touch another.
  std::vector<PixelRect> footprints;
  for (const auto& job : jb) {
    if (auto f = blur_footprint(job, W, H, after.factor)) footprints.push_back(*f);
  }
  for (bool grown = true; grown;) {
    grown = false;
    std::vector<PixelRect> rects = std::move(damage.rects());
    damage = DamageSet{};
    for (PixelRect& r : rects) {
      for (const PixelRect& f : footprints) {
        if (intersects(r, f) && !contains(r, f)) {
          r = unite(r, f);
          grown = true;
        }
      }
    }
    for (const PixelRect& r : rects) damage.add(r);
    // Joined rectangles may overlap regions neither touched alone.
    for (const PixelRect& r : damage.rects()) {
      for (const PixelRect& f : footprints) {
        if (intersects(r, f) && !contains(r, f)) grown = true;
      }
    }
  }

  std::vector<PixelRect> rects = std::move(damage.rects());
  if (!partial_redraw_pays(rects, footprints, W, H)) return std::nullopt;
  return rects;
}

}  // namespace brelvano::compositor
