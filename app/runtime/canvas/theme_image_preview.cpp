/*
 * Scales a decoded picture to the preview size and turns it into text that can serve directly as
 * an image source. An import hands over the picture it has just decoded, while a stored image is
 * loaded first; both end in the same builder. A failed load is reported as an error, but a failed
 * resize or encoding only gives empty text.
 */
#include "theme_image_preview.hpp"

#include <algorithm>
#include <cmath>

#include "brelvano/core/numeric.hpp"

namespace brelvano::app {

std::pair<std::uint32_t, std::uint32_t> theme_image_preview_size(std::uint32_t width, std::uint32_t height) {
  const double w = std::max<std::uint32_t>(width, 1);
  const double h = std::max<std::uint32_t>(height, 1);
  // The smaller factor makes the longer side 320: 1920 × 1080 becomes 320 × 180, and 10000 × 10
  // becomes 320 × 1, its height of 0.32 being raised to 1.
  const double r = std::min(kThemeImagePreviewSide / w, kThemeImagePreviewSide / h);
  const auto side = [r](double v) {
    return std::max<std::uint32_t>(core::saturating_cast<std::uint32_t>(std::round(v * r)), 1);
  };
  return {side(w), side(h)};
}

std::string build_theme_image_preview(const image::Image& picture) {
  const auto [width, height] = theme_image_preview_size(picture.width, picture.height);
  auto small = image::resize_area(picture.view(), width, height, image::Alpha::Straight);
  if (!small) return {};
  // Three-byte pixels are widened to four, with alpha 255.
  if (small->format == image::PixelFormat::Rgb) {
    std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
    for (std::size_t i = 0, n = std::size_t{width} * height; i < n; ++i) {
      rgba[i * 4] = small->pixels[i * 3];
      rgba[i * 4 + 1] = small->pixels[i * 3 + 1];
      rgba[i * 4 + 2] = small->pixels[i * 3 + 2];
      rgba[i * 4 + 3] = 255;
    }
    small->pixels = std::move(rgba);
    small->format = image::PixelFormat::Rgba;
  }
  auto png = image::encode_png(small->view(), image::PngSpeed::Fast);
  if (!png) return {};
  return "data:image/png;base64," + image::encode_base64(*png);
}

std::expected<std::string, ThemeImageError> stored_theme_image_preview(const std::filesystem::path& folder,
                                                                       std::string_view name) {
  auto loaded = load_theme_image_as(folder, name, ThemeImageLayout::AsFile);
  if (!loaded) return std::unexpected(loaded.error());
  return build_theme_image_preview(*loaded);
}

}  // namespace brelvano::app
