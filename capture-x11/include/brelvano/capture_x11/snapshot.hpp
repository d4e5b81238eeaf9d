#pragma once

// From a window's pixels to a still: the size a still is taken at, and the fit
// and encoding of the picture into the caller's box.

#include <cstdint>

#include "brelvano/capture/backend.hpp"
#include "brelvano/capture_x11/stream_size.hpp"

namespace brelvano::capture_x11 {

// The size a still of a width x height point window is taken at: its pixels (at least
// 2 a side) fitted into the box (each side at least 16), never enlarged, each side
// rounded to nearest and then a value below 3 made 2 and an odd one raised to even.
PixelSize snapshot_target_size(double width, double height, double scale, std::uint32_t max_width,
                               std::uint32_t max_height) noexcept;

// Borrowed BGRA pixels, premultiplied alpha, as a grab delivers them.
struct BgraPicture {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
};

// Fits the picture into the box (each side at least 16; never enlarged; no even rule)
// by area averaging and encodes it: JPEG at quality 72, or PNG. Errors are Backend
// texts "image encode: {}" ("bad buffer" for a picture short of its size).
capture::CaptureResult<capture::Thumbnail> encode_snapshot(const BgraPicture& picture,
                                                           std::uint32_t max_width,
                                                           std::uint32_t max_height, bool jpeg);

}  // namespace brelvano::capture_x11
