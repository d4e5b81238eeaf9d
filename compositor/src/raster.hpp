#pragma once

#include <cstdint>
#include <vector>

namespace brelvano::compositor {

// An area-accumulating rasteriser: each edge adds its signed area to the cells it crosses;
// one running sum over the grid in row-major order gives the coverage. Curves are
// flattened into lines first.
class Rasterizer {
 public:
  Rasterizer(std::uint32_t width, std::uint32_t height);

  void line(float x0, float y0, float x1, float y1);
  void quad(float x0, float y0, float x1, float y1, float x2, float y2);
  void cubic(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3);

  // Coverage per pixel: min(|running sum|, 1).
  std::vector<float> coverage() const;
  // Coverage as bytes: truncate(clamp(c × 255 + 0.5, 0, 255)).
  std::vector<std::uint8_t> bytes() const;

  std::uint32_t width() const { return w_; }
  std::uint32_t height() const { return h_; }

 private:
  std::uint32_t w_;
  std::uint32_t h_;
  std::vector<float> a_;
};

std::uint8_t coverage_byte(float c);

}  // namespace brelvano::compositor
