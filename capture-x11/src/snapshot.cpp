#include "brelvano/capture_x11/snapshot.hpp"

#include <algorithm>
#include <cmath>

#include "brelvano/core/numeric.hpp"
#include "brelvano/image/image.hpp"

namespace brelvano::capture_x11 {
namespace {

constexpr int kJpegQuality = 72;

std::uint32_t nearest_u32(double value) noexcept {
  return core::saturating_cast<std::uint32_t>(std::round(value));
}

std::uint32_t up_to_even(std::uint32_t side) noexcept {
  if (side < 3) return 2;
  return (side & 1u) != 0 && side < UINT32_MAX ? side + 1 : side;
}

capture::CaptureError encode_error(const image::ImageError& error) {
  return capture::CaptureError::backend("image encode: " + error.message());
}

}  // namespace

PixelSize snapshot_target_size(double width, double height, double scale, std::uint32_t max_width,
                               std::uint32_t max_height) noexcept {
  const double box_w = std::max<std::uint32_t>(max_width, 16);
  const double box_h = std::max<std::uint32_t>(max_height, 16);
  const double pixel_w = std::max<std::uint32_t>(nearest_u32(width * scale), 2);
  const double pixel_h = std::max<std::uint32_t>(nearest_u32(height * scale), 2);
  const double fit = std::min({box_w / pixel_w, box_h / pixel_h, 1.0});
  return {up_to_even(nearest_u32(pixel_w * fit)), up_to_even(nearest_u32(pixel_h * fit))};
}

capture::CaptureResult<capture::Thumbnail> encode_snapshot(const BgraPicture& picture,
                                                           std::uint32_t max_width,
                                                           std::uint32_t max_height, bool jpeg) {
  const image::ImageView view{picture.data,  picture.size,   picture.width,
                              picture.height, picture.stride, image::PixelFormat::Bgra};
  if (!view.usable()) return std::unexpected(encode_error(image::ImageError::bad_buffer()));
  const double fit = std::min({static_cast<double>(std::max<std::uint32_t>(max_width, 16)) / picture.width,
                               static_cast<double>(std::max<std::uint32_t>(max_height, 16)) / picture.height,
                               1.0});
  const std::uint32_t width = std::max<std::uint32_t>(1, nearest_u32(picture.width * fit));
  const std::uint32_t height = std::max<std::uint32_t>(1, nearest_u32(picture.height * fit));

  image::Image resized;
  image::ImageView source = view;
  if (width != picture.width || height != picture.height) {
    auto scaled = image::resize_area(view, width, height, image::Alpha::Premultiplied);
    if (!scaled) return std::unexpected(encode_error(scaled.error()));
    resized = std::move(*scaled);
    source = resized.view();
  }
  if (!jpeg) {
    // PNG keeps straight alpha: undo the premultiplication of translucent pixels.
    if (resized.pixels.empty()) {
      resized.width = picture.width;
      resized.height = picture.height;
      resized.format = image::PixelFormat::Bgra;
      resized.pixels.resize(std::size_t{picture.width} * picture.height * 4);
      for (std::uint32_t y = 0; y < picture.height; ++y) {
        std::copy_n(picture.data + std::size_t{y} * picture.stride, std::size_t{picture.width} * 4,
                    resized.pixels.data() + std::size_t{y} * picture.width * 4);
      }
    }
    for (std::size_t i = 0; i + 3 < resized.pixels.size(); i += 4) {
      const unsigned a = resized.pixels[i + 3];
      if (a == 0 || a == 255) continue;
      for (int c = 0; c < 3; ++c) {
        resized.pixels[i + c] = static_cast<std::uint8_t>(std::min(255u, (resized.pixels[i + c] * 255u + a / 2) / a));
      }
    }
    source = resized.view();
  }
  auto bytes = jpeg ? image::encode_jpeg(source, kJpegQuality) : image::encode_png(source);
  if (!bytes) return std::unexpected(encode_error(bytes.error()));
  return capture::Thumbnail{std::move(*bytes), width, height, jpeg};
}

}  // namespace brelvano::capture_x11
