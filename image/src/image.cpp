#include "brelvano/image/image.hpp"

namespace brelvano::image {

std::uint32_t bytes_per_pixel(PixelFormat format) noexcept {
  return format == PixelFormat::Rgb ? 3 : 4;
}

bool ImageView::usable() const noexcept {
  if (data == nullptr || width == 0 || height == 0) return false;
  const std::uint64_t row = std::uint64_t{width} * bytes_per_pixel(format);
  if (stride < row) return false;
  // The last row needs only its pixels, so that a crop inside a larger buffer is a view.
  return std::uint64_t{stride} * (height - 1) + row <= size;
}

ImageView Image::view() const noexcept {
  return ImageView{pixels.data(), pixels.size(), width, height, stride(), format};
}

std::string ImageError::message() const {
  if (!detail.empty()) return detail;
  switch (kind) {
    case Kind::BadBuffer: return "bad buffer";
    case Kind::TooLarge: return "image too large";
    case Kind::Decode: return "not a readable image";
    case Kind::Encode: return "encoder failed";
  }
  return "image error";
}

}  // namespace brelvano::image
