/*
 * Compares two frames row by row inside the reported damage and returns tighter rectangles around
 * the pixels that changed. Each damage rectangle is clipped to the frame and scanned from top to
 * bottom. Differing rows grow an open band at the end of the shared output list, and a new band
 * that exceeds the rectangle's share makes neighbours merge. Nothing is kept between calls.
 */
#include "damage_narrowing.hpp"

#include <algorithm>
#include <cstring>

namespace brelvano::capture_x11 {
namespace {

bool narrowing_pixels_equal(const std::uint8_t* a, const std::uint8_t* b) { return std::memcmp(a, b, 4) == 0; }

// Widening before the multiplication keeps the product from wrapping: 65536 x 65536 needs 33 bits.
std::uint64_t narrowing_area(const capture::FrameRect& r) { return std::uint64_t{r.width} * r.height; }

// The far edges are summed in 32 bits, so both rectangles must already be clipped to the frame.
capture::FrameRect narrowing_union(const capture::FrameRect& a, const capture::FrameRect& b) {
  const std::uint32_t x0 = std::min(a.x, b.x);
  const std::uint32_t y0 = std::min(a.y, b.y);
  const std::uint32_t x1 = std::max(a.x + a.width, b.x + b.width);
  const std::uint32_t y1 = std::max(a.y + a.height, b.y + b.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

// Keeps `bands` (top to bottom) at most `cap` long by merging neighbours.
void narrowing_fit(std::vector<capture::FrameRect>& bands, std::size_t first, std::size_t cap) {
  // Counting from `first` leaves the bands of earlier damage rectangles alone.
  while (bands.size() - first > cap) {
    std::size_t best = first;
    std::uint64_t best_growth = UINT64_MAX;
    for (std::size_t i = first; i + 1 < bands.size(); ++i) {
      // Growth is the area a merge adds outside both bands. They share no row, so it cannot drop
      // below zero: 10 x 1 at rows 0 and 2 join to 10 x 3, a growth of 30 - 10 - 10 = 10.
      const std::uint64_t growth =
          narrowing_area(narrowing_union(bands[i], bands[i + 1])) - narrowing_area(bands[i]) - narrowing_area(bands[i + 1]);
      if (growth < best_growth) {
        best_growth = growth;
        best = i;
      }
    }
    bands[best] = narrowing_union(bands[best], bands[best + 1]);
    bands.erase(bands.begin() + static_cast<std::ptrdiff_t>(best) + 1);
  }
}

}  // namespace

std::vector<capture::FrameRect> narrow_damage(std::span<const capture::FrameRect> damage, const FramePair& frames) {
  std::vector<capture::FrameRect> out;
  if (damage.empty() || frames.before == nullptr || frames.now == nullptr) return out;
  const std::size_t cap = std::max<std::size_t>(1, capture::kMaxFrameDamageRects / damage.size());
  for (const capture::FrameRect& r : damage) {
    // Only what lies on the frame (64-bit: a rectangle's far edge may pass 2^32).
    const std::uint32_t x0 = std::min(r.x, frames.width);
    const std::uint32_t y0 = std::min(r.y, frames.height);
    const auto x1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{r.x} + r.width, frames.width));
    const auto y1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{r.y} + r.height, frames.height));
    if (x1 <= x0 || y1 <= y0) continue;
    const std::size_t first = out.size();
    bool open = false;  // the last band in `out` goes on to the row before this one
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::size_t offset = std::size_t{y} * frames.stride + std::size_t{x0} * 4;
      const std::uint8_t* a = frames.before + offset;
      const std::uint8_t* b = frames.now + offset;
      const std::size_t bytes = std::size_t{x1 - x0} * 4;
      if (std::memcmp(a, b, bytes) == 0) {
        open = false;
        continue;
      }
      // The unequal memcmp guarantees a differing pixel, so both scans stop inside the row without
      // a bounds check.
      std::uint32_t left = 0;
      while (narrowing_pixels_equal(a + std::size_t{left} * 4, b + std::size_t{left} * 4)) ++left;
      std::uint32_t right = x1 - x0 - 1;
      while (narrowing_pixels_equal(a + std::size_t{right} * 4, b + std::size_t{right} * 4)) --right;
      const capture::FrameRect row{x0 + left, y, right - left + 1, 1};
      if (open) {
        // Even if the fit merged this band into the one above, the last element still ends at the
        // previous row and can grow.
        out.back() = narrowing_union(out.back(), row);
      } else {
        out.push_back(row);
        narrowing_fit(out, first, cap);
        open = true;
      }
    }
  }
  return out;
}

}  // namespace brelvano::capture_x11
