#include "brelvano/core/brand.hpp"

#include <algorithm>
#include <cmath>
#include <span>

namespace brelvano::core {
namespace {

struct ShapePoints {
  MarkPoint p0;
  MarkPoint c0, c1, c2, c3;
};

constexpr ShapePoints kInset{
    {5.5f, 5.0f}, {11.0f, 5.0f}, {11.0f, 10.2f}, {9.4f, 14.6f}, {5.5f, 19.0f}};
constexpr ShapePoints kFull{
    {3.0f, 2.0f}, {10.5f, 2.0f}, {10.5f, 9.4f}, {8.2f, 15.7f}, {3.0f, 22.0f}};

constexpr int kCurveSteps = 24;

// Evaluated term by term, left to right, in single precision: the icon's bytes
// depend on these exact roundings.
float bezier(float t, float a, float b, float c, float d) {
  const float u = 1.0f - t;
  return u * u * u * a + 3.0f * u * u * t * b + 3.0f * u * t * t * c + t * t * t * d;
}

// Convex inside test: every edge that the point is not exactly on the line of
// must see it on the same side.
bool inside(std::span<const MarkPoint> outline, float px, float py) {
  bool positive = false;
  bool negative = false;
  const std::size_t n = outline.size();
  for (std::size_t m = 0; m < n; ++m) {
    const MarkPoint& a = outline[(m + n - 1) % n];
    const MarkPoint& b = outline[m];
    const float cross = (py - a.y) * (b.x - a.x) - (px - a.x) * (b.y - a.y);
    if (cross > 0.0f) {
      positive = true;
    } else if (cross < 0.0f) {
      negative = true;
    }
    if (positive && negative) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<MarkPoint> brand_mark_outline(MarkShape shape, bool mirrored) {
  const ShapePoints& s = shape == MarkShape::Inset ? kInset : kFull;
  std::vector<MarkPoint> points;
  points.reserve(kMarkOutlinePoints);
  points.push_back(s.p0);
  for (int i = 0; i <= kCurveSteps; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(kCurveSteps);
    points.push_back(
        {bezier(t, s.c0.x, s.c1.x, s.c2.x, s.c3.x), bezier(t, s.c0.y, s.c1.y, s.c2.y, s.c3.y)});
  }
  if (mirrored) {
    for (MarkPoint& p : points) {
      p.x = kMarkBoxUnits - p.x;
    }
    std::reverse(points.begin(), points.end());
  }
  return points;
}

namespace {

// The icon's 4x4 sample points of pixel (row j, column k), in mark units.
float sample_x(int k, int u) { return (static_cast<float>(k) + (static_cast<float>(u) + 0.5f) * 0.25f) * 2.0f / 3.0f; }
float sample_y(int j, int s) { return (static_cast<float>(j) + (static_cast<float>(s) + 0.5f) * 0.25f) * 2.0f / 3.0f; }

// Whether a point lies within `reach` of a convex outline (inside counts as distance 0).
bool within_reach(std::span<const MarkPoint> outline, float px, float py, float reach) {
  if (inside(outline, px, py)) return true;
  const std::size_t n = outline.size();
  for (std::size_t m = 0; m < n; ++m) {
    const MarkPoint& a = outline[(m + n - 1) % n];
    const MarkPoint& b = outline[m];
    const float ex = b.x - a.x;
    const float ey = b.y - a.y;
    const float length = ex * ex + ey * ey;
    const float t = length > 0.0f ? std::clamp(((px - a.x) * ex + (py - a.y) * ey) / length, 0.0f, 1.0f) : 0.0f;
    const float dx = px - (a.x + t * ex);
    const float dy = py - (a.y + t * ey);
    if (dx * dx + dy * dy <= reach * reach) return true;
  }
  return false;
}

std::uint8_t to_byte(float value) { return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0f, 255.0f)); }

// The panel form's colours: light panels (the right one dimmer, as in the template) inside a
// dark outline, so that one of the two stands out on any panel colour.
constexpr float kLeftFill = 255.0f;
constexpr float kRightFill = 200.0f;
constexpr float kOutline = 24.0f;
// The outline reaches two icon pixels beyond the panels' edges (a pixel is 2/3 of a mark unit).
constexpr float kOutlineReach = 4.0f / 3.0f;

}  // namespace

std::vector<std::uint8_t> render_tray_icon() {
  const std::vector<MarkPoint> left = brand_mark_outline(MarkShape::Full, false);
  const std::vector<MarkPoint> right = brand_mark_outline(MarkShape::Full, true);
  std::vector<std::uint8_t> image(kTrayIconBytes, 0);
  for (int j = 0; j < kTrayIconSide; ++j) {
    for (int k = 0; k < kTrayIconSide; ++k) {
      float sum = 0.0f;
      for (int s = 0; s < 4; ++s) {
        for (int u = 0; u < 4; ++u) {
          const float x = sample_x(k, u);
          const float y = sample_y(j, s);
          if (inside(left, x, y)) {
            sum += 1.0f;
          } else if (inside(right, x, y)) {
            sum += 0.62f;
          }
        }
      }
      image[(static_cast<std::size_t>(j) * kTrayIconSide + static_cast<std::size_t>(k)) * 4 + 3] =
          to_byte(sum / 16.0f * 255.0f);
    }
  }
  return image;
}

std::vector<std::uint8_t> render_panel_tray_icon() {
  const std::vector<MarkPoint> left = brand_mark_outline(MarkShape::Full, false);
  const std::vector<MarkPoint> right = brand_mark_outline(MarkShape::Full, true);
  std::vector<std::uint8_t> image(kTrayIconBytes, 0);
  for (int j = 0; j < kTrayIconSide; ++j) {
    for (int k = 0; k < kTrayIconSide; ++k) {
      // The samples in each panel, and those within the outline's reach of either.
      int in_left = 0;
      int in_right = 0;
      int in_outline = 0;
      for (int s = 0; s < 4; ++s) {
        for (int u = 0; u < 4; ++u) {
          const float x = sample_x(k, u);
          const float y = sample_y(j, s);
          if (inside(left, x, y)) {
            ++in_left;
          } else if (inside(right, x, y)) {
            ++in_right;
          }
          if (within_reach(left, x, y, kOutlineReach) || within_reach(right, x, y, kOutlineReach)) ++in_outline;
        }
      }
      const int covered = in_left + in_right;
      const float fill_alpha = static_cast<float>(covered) / 16.0f;
      const float outline_alpha = static_cast<float>(in_outline) / 16.0f;
      // The panels drawn over their outline.
      const float alpha = fill_alpha + outline_alpha * (1.0f - fill_alpha);
      if (alpha <= 0.0f) continue;
      const float fill = covered == 0 ? 0.0f
                                      : (static_cast<float>(in_left) * kLeftFill +
                                         static_cast<float>(in_right) * kRightFill) /
                                            static_cast<float>(covered);
      const float value = (fill * fill_alpha + kOutline * outline_alpha * (1.0f - fill_alpha)) / alpha;
      const std::size_t o = (static_cast<std::size_t>(j) * kTrayIconSide + static_cast<std::size_t>(k)) * 4;
      image[o] = image[o + 1] = image[o + 2] = to_byte(value);
      image[o + 3] = to_byte(alpha * 255.0f);
    }
  }
  return image;
}

}  // namespace brelvano::core
