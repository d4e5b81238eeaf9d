#pragma once

// The pixel size and pacing of a window stream.

#include <chrono>
#include <cstdint>

#include "brelvano/capture/types.hpp"

namespace brelvano::capture_x11 {

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The stream's size for a window of width x height points at `scale`: the
// window's pixels (at least 2 each way) fitted into the config's caps with one
// factor for both sides, never enlarged; a side below 3 becomes 2, any other
// is rounded down to even.
PixelSize stream_pixel_size(double width, double height, double scale,
                            const capture::StreamConfig& config) noexcept;

// The largest frame of `content` that fits `box` with the aspect kept, never
// enlarged, by the same rounding rule.
PixelSize fit_frame_size(PixelSize content, PixelSize box) noexcept;

// The shortest time between two grabs: 1 / fps, where 0 counts as 1 and the
// rate is capped at 240.
std::chrono::nanoseconds frame_interval(std::uint32_t fps) noexcept;

// The queue depth the stream would use: below 4 becomes 3, above 8 becomes 8.
std::uint32_t clamp_queue_depth(std::uint32_t depth) noexcept;

}  // namespace brelvano::capture_x11
