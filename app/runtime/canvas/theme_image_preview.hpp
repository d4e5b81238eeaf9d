#pragma once

// The small picture of a theme image that Studio's theme editor shows: at most
// 320 × 320, the aspect kept, as a PNG data URL.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "theme_image_codec.hpp"

namespace brelvano::app {

inline constexpr std::uint32_t kThemeImagePreviewSide = 320;

// The side lengths of a picture's preview: scaled by min(320 / w, 320 / h) (also up),
// each rounded and at least 1.
std::pair<std::uint32_t, std::uint32_t> theme_image_preview_size(std::uint32_t width, std::uint32_t height);

// "data:image/png;base64,…" of the picture resized by area averaging (straight alpha),
// 8-bit RGBA; the empty text when the PNG cannot be made. Never fails.
std::string build_theme_image_preview(const image::Image& picture);

// The preview of the stored image `name` in `folder` (read and decoded as a stored
// image is).
std::expected<std::string, ThemeImageError> stored_theme_image_preview(const std::filesystem::path& folder,
                                                                       std::string_view name);

}  // namespace brelvano::app
