/*
 * Turns outlines into antialiased coverage by accumulating signed areas. Curves are flattened into
 * lines, and each line adds to a_ only the change in coverage it causes from one cell to the next.
 * coverage then recovers the picture with one running sum over the buffer, so lines may come in
 * any order but the outlines must be closed before it is read.
 */
#include "raster.hpp"

#include <algorithm>
#include <cmath>

namespace brelvano::compositor {

// The spare cells take what an edge at the right end of the last row adds beyond it.
Rasterizer::Rasterizer(std::uint32_t width, std::uint32_t height)
    : w_(width), h_(height), a_(std::size_t{width} * height + 4, 0.0f) {}

// Edges going down add and edges going up subtract, so the two sides of a shape cancel to its
// right. Horizontal edges cover no height and add nothing.
void Rasterizer::line(float x0, float y0, float x1, float y1) {
  if (std::fabs(y0 - y1) <= 1.1920929e-7f) return;
  float dir = 1.0f;
  if (y0 > y1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
    dir = -1.0f;
  }
  const float dxdy = (x1 - x0) / (y1 - y0);
  float x = x0;
  // Moves x to where the edge crosses the top: from (2, -1) with slope 0.5 it starts at 2.5.
  if (y0 < 0.0f) x -= y0 * dxdy;
  const int ystart = std::max(0, static_cast<int>(y0));
  const int yend = std::min(static_cast<int>(h_), static_cast<int>(std::ceil(y1)));
  const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(a_.size()) - 1;
  auto add = [&](std::ptrdiff_t i, float v) {
    if (i >= 0 && i <= last) a_[static_cast<std::size_t>(i)] += v;
  };
  for (int y = ystart; y < yend; ++y) {
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * w_;
    const float dy = std::min(static_cast<float>(y + 1), y1) - std::max(static_cast<float>(y), y0);
    const float xnext = x + dxdy * dy;
    const float d = dy * dir;
    const float xa = std::min(x, xnext);
    const float xb = std::max(x, xnext);
    const float xa_floor = std::floor(xa);
    const int xai = static_cast<int>(xa_floor);
    const float xb_ceil = std::ceil(xb);
    const int xbi = static_cast<int>(xb_ceil);
    if (xbi <= xai + 1) {
      // The edge stays in one column here. A vertical edge at x 2.25 through a full row adds 0.75
      // to cell 2 and 0.25 to cell 3, so the sum reads 0.75, then 1.
      const float xmf = 0.5f * (x + xnext) - xa_floor;
      add(row + xai, d - d * xmf);
      add(row + xai + 1, d * xmf);
    } else {
      // The edge crosses several columns, and the shares again total d. From x 0 to 2 over a full
      // row they are 0.25, 0.5 and 0.25, which sum to 0.25, 0.75 and 1.
      const float s = 1.0f / (xb - xa);
      const float xaf = xa - xa_floor;
      const float a0 = 0.5f * s * (1.0f - xaf) * (1.0f - xaf);
      const float xbf = xb - xb_ceil + 1.0f;
      const float am = 0.5f * s * xbf * xbf;
      add(row + xai, d * a0);
      if (xbi == xai + 2) {
        add(row + xai + 1, d * (1.0f - a0 - am));
      } else {
        const float a1 = s * (1.5f - xaf);
        add(row + xai + 1, d * (a1 - a0));
        for (int xi = xai + 2; xi < xbi - 1; ++xi) add(row + xi, d * s);
        const float a2 = a1 + static_cast<float>(xbi - xai - 3) * s;
        add(row + xbi - 1, d * (1.0f - a2 - am));
      }
      add(row + xbi, d * am);
    }
    x = xnext;
  }
}

void Rasterizer::quad(float x0, float y0, float x1, float y1, float x2, float y2) {
  const float devx = x0 - 2.0f * x1 + x2;
  const float devy = y0 - 2.0f * y1 + y2;
  const float devsq = devx * devx + devy * devy;
  if (devsq < 0.333f) {
    line(x0, y0, x2, y2);
    return;
  }
  // The segment count grows with the square root of the bend: points (0,0), (10,10), (20,0) give
  // devsq 400 and 6 segments.
  const int n = 1 + static_cast<int>(std::floor(std::sqrt(std::sqrt(3.0f * devsq))));
  float px = x0, py = y0;
  for (int i = 1; i <= n; ++i) {
    // The last step has t exactly 1, so the curve ends on its end point and the outline stays
    // closed.
    const float t = static_cast<float>(i) / static_cast<float>(n);
    const float u = 1.0f - t;
    const float nx = u * u * x0 + 2 * u * t * x1 + t * t * x2;
    const float ny = u * u * y0 + 2 * u * t * y1 + t * t * y2;
    line(px, py, nx, ny);
    px = nx;
    py = ny;
  }
}

void Rasterizer::cubic(float x0, float y0, float x1, float y1, float x2, float y2, float x3,
                       float y3) {
  // Segments from the larger second difference, as for quadratics.
  const float d1x = x0 - 2.0f * x1 + x2, d1y = y0 - 2.0f * y1 + y2;
  const float d2x = x1 - 2.0f * x2 + x3, d2y = y1 - 2.0f * y2 + y3;
  const float devsq = std::max(d1x * d1x + d1y * d1y, d2x * d2x + d2y * d2y);
  if (devsq < 0.333f) {
    line(x0, y0, x3, y3);
    return;
  }
  // The cap bounds the work for huge curves; devsq 400 needs only 8.
  const int n = std::min(64, 1 + static_cast<int>(std::floor(std::sqrt(std::sqrt(6.75f * devsq)))));
  float px = x0, py = y0;
  for (int i = 1; i <= n; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(n);
    const float u = 1.0f - t;
    const float nx = u * u * u * x0 + 3 * u * u * t * x1 + 3 * u * t * t * x2 + t * t * t * x3;
    const float ny = u * u * u * y0 + 3 * u * u * t * y1 + 3 * u * t * t * y2 + t * t * t * y3;
    line(px, py, nx, ny);
    px = nx;
    py = ny;
  }
}

std::vector<float> Rasterizer::coverage() const {
  std::vector<float> out(std::size_t{w_} * h_);
  // Not reset between rows, because a closed outline's changes cancel within each row. The
  // absolute value makes winding direction irrelevant, and the limit of 1 absorbs overlapping
  // shapes.
  float acc = 0.0f;
  for (std::size_t i = 0; i < out.size(); ++i) {
    acc += a_[i];
    out[i] = std::min(std::fabs(acc), 1.0f);
  }
  return out;
}

std::uint8_t coverage_byte(float c) {
  // Adding 0.5 rounds to nearest: 0.5 becomes 128.
  return static_cast<std::uint8_t>(std::clamp(c * 255.0f + 0.5f, 0.0f, 255.0f));
}

std::vector<std::uint8_t> Rasterizer::bytes() const {
  const auto cov = coverage();
  std::vector<std::uint8_t> out(cov.size());
  for (std::size_t i = 0; i < cov.size(); ++i) out[i] = coverage_byte(cov[i]);
  return out;
}

}  // namespace brelvano::compositor
