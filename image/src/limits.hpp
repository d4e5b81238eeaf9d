#pragma once

#include <fmt/format.h>

#include "brelvano/image/image.hpp"

namespace brelvano::image::detail {

// The one check every decoder runs on a header's sides before allocating pixels.
inline std::expected<void, ImageError> check_limits(std::uint64_t width, std::uint64_t height,
                                                    const DecodeLimits& limits) {
  if (width == 0 || height == 0) {
    return std::unexpected(ImageError{ImageError::Kind::Decode, "image has no pixels"});
  }
  if (width > limits.max_width || height > limits.max_height ||
      width * height > limits.max_pixels) {
    return std::unexpected(ImageError{
        ImageError::Kind::TooLarge,
        fmt::format("image is {}x{}, larger than {}x{}", width, height, limits.max_width,
                    limits.max_height)});
  }
  return {};
}

// The memory budget, checked once the decoder knows what the file would make it hold.
inline std::expected<void, ImageError> check_budget(std::uint64_t width, std::uint64_t height, std::uint64_t bytes,
                                                    const DecodeLimits& limits) {
  if (bytes <= limits.max_bytes) return {};
  return std::unexpected(ImageError{ImageError::Kind::TooLarge,
                                    fmt::format("image is {}x{}, {} bytes to decode, more than {}", width, height,
                                                bytes, limits.max_bytes)});
}

}  // namespace brelvano::image::detail
