/*
 * Turns requested sizes, rates and depths into values within fixed bounds. Both size functions
 * shrink width and height by one common factor, so the aspect ratio holds up to rounding, and both
 * finish in round_side.
 */
#include "brelvano/capture_x11/stream_size.hpp"

#include <algorithm>
#include <cmath>

#include "brelvano/core/numeric.hpp"

namespace brelvano::capture_x11 {
namespace {

// Even and at least 2: 1080.6 rounds to 1081 and becomes 1080, while 3 becomes 2.
std::uint32_t round_side(double value) noexcept {
  const auto side = core::saturating_cast<std::uint32_t>(std::round(value));
  return side < 3 ? 2 : side & ~1u;
}

}  // namespace

PixelSize stream_pixel_size(double width, double height, double scale,
                            const capture::StreamConfig& config) noexcept {
  const double pixel_w = std::fmax(width * scale, 2.0);
  const double pixel_h = std::fmax(height * scale, 2.0);
  const double cap_w = std::max<std::uint32_t>(config.max_width, 2);
  const double cap_h = std::max<std::uint32_t>(config.max_height, 2);
  const double qw = cap_w / pixel_w;
  const double qh = cap_h / pixel_h;
  double factor = std::isnan(qh) ? qw : std::fmin(qw, qh);
  // Never enlarges: 3000x2000 pixels under caps of 1920x1080 take the smaller of 0.64 and 0.54,
  // giving 1620x1080.
  factor = std::fmin(factor, 1.0);
  return {round_side(pixel_w * factor), round_side(pixel_h * factor)};
}

PixelSize fit_frame_size(PixelSize content, PixelSize box) noexcept {
  const double w = std::max<std::uint32_t>(content.width, 2);
  const double h = std::max<std::uint32_t>(content.height, 2);
  const double factor = std::fmin(std::fmin(box.width / w, box.height / h), 1.0);
  return {round_side(w * factor), round_side(h * factor)};
}

// 60 gives 16,666,666 ns; 0 counts as 1, which avoids a division by zero.
std::chrono::nanoseconds frame_interval(std::uint32_t fps) noexcept {
  const std::uint32_t rate = fps == 0 ? 1 : std::min<std::uint32_t>(fps, 240);
  return std::chrono::nanoseconds(1'000'000'000LL / rate);
}

std::uint32_t clamp_queue_depth(std::uint32_t depth) noexcept {
  return depth < 4 ? 3 : std::min<std::uint32_t>(depth, 8);
}

}  // namespace brelvano::capture_x11
