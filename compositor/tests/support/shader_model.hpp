/*
 * Recomputes on the CPU what a quad should look like, so a rendered image can be checked against
 * numbers. CpuCanvas visits the pixels, asks coverage how much of each centre the quad covers, and
 * blends the colour in linear light over the stored bytes. Each blend rounds back to sRGB bytes,
 * so quads must be drawn in the same order as on the GPU.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "brelvano/compositor/quad.hpp"
#include "support/images.hpp"

namespace brelvano::compositor::testing {

// The quad shader's mathematics on the CPU: goldens compute their expected pixels from it
// instead of storing them.
inline float sd_round_box(float px, float py, const Vec4& shape, float r) {
  const float hx = shape[2] * 0.5f;
  const float hy = shape[3] * 0.5f;
  // The radius cannot exceed half the shorter side. Negative results lie inside: in a 100x50 box
  // with radius 10, the centre gives qx -40, qy -15 and a distance of -15 - 10 = -25.
  const float rr = std::min({r, hx, hy});
  const float qx = std::fabs(px - (shape[0] + hx)) - hx + rr;
  const float qy = std::fabs(py - (shape[1] + hy)) - hy + rr;
  const float ox = std::max(qx, 0.0f);
  const float oy = std::max(qy, 0.0f);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - rr;
}

inline float smooth_step(float lo, float hi, float x) {
  const float t = std::clamp((x - lo) / (hi - lo), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// Coverage of the signed-distance modes 0, 1 (shape only), 3 and 5 at a pixel centre.
inline float coverage(const Quad& q, float px, float py) {
  if (px < q.clip[0] || py < q.clip[1] || px > q.clip[0] + q.clip[2] ||
      py > q.clip[1] + q.clip[3]) {
    return 0.0f;
  }
  if (px < q.bounds[0] || py < q.bounds[1] || px > q.bounds[0] + q.bounds[2] ||
      py > q.bounds[1] + q.bounds[3]) {
    return 0.0f;
  }
  const float d = sd_round_box(px, py, q.shape, q.params[0]);
  switch (q.mode[0]) {
    case kModeShadow:
      // Half coverage falls on the edge itself. params[1] must be above zero, as smooth_step
      // divides by twice its value.
      return 1.0f - smooth_step(-q.params[1], q.params[1], d);
    case kModeRing:
      // The band straddles the edge: at width 2, coverage is 1 up to |d| 0.5, 0.5 at 1 and 0 from
      // 1.5.
      return std::clamp(0.5f - (std::fabs(d) - q.params[1] * 0.5f), 0.0f, 1.0f);
    default:
      return std::clamp(0.5f - d, 0.0f, 1.0f);
  }
}

inline float srgb_decode(std::uint8_t b) { return srgb_to_linear(b); }

inline std::uint8_t srgb_encode(float v) {
  v = std::clamp(v, 0.0f, 1.0f);
  const float s = v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
  return static_cast<std::uint8_t>(std::lround(s * 255.0f));
}

// A canvas that stores sRGB bytes between blends, as the GPU's 8-bit sRGB target does.
class CpuCanvas {
 public:
  CpuCanvas(std::uint32_t w, std::uint32_t h) : image_{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 0)} {
    for (std::size_t i = 3; i < image_.rgba.size(); i += 4) image_.rgba[i] = 255;
  }
  // Premultiplied over with a straight linear colour and a per-pixel coverage function.
  template <typename Coverage>
  void over(const Vec4& colour, float opacity, float dim, Coverage cov) {
    for (std::uint32_t y = 0; y < image_.height; ++y) {
      for (std::uint32_t x = 0; x < image_.width; ++x) {
        const float c = cov(x + 0.5f, y + 0.5f);
        const float a = colour[3] * c * opacity;
        if (a <= 0.0f) continue;
        std::uint8_t* px = image_.at(x, y);
        for (int k = 0; k < 3; ++k) {
          const float dst = srgb_decode(px[k]);
          px[k] = srgb_encode(colour[k] * dim * a + dst * (1.0f - a));
        }
        // Alpha is blended without the sRGB curve; over the opaque start it stays 255.
        px[3] = static_cast<std::uint8_t>(
            std::lround(std::clamp(a + px[3] / 255.0f * (1.0f - a), 0.0f, 1.0f) * 255.0f));
      }
    }
  }
  void quad(const Quad& q) {
    over(q.color0, q.params[2], q.params[3], [&](float x, float y) { return coverage(q, x, y); });
  }
  const Image& image() const { return image_; }

 private:
  Image image_;
};

}  // namespace brelvano::compositor::testing
