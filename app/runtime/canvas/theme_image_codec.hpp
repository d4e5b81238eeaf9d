#pragma once

// Theme images' shared rules: the error kinds with their texts, the limits, and the
// decode of outside files (through the program's image codec) under those limits.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelvano/image/image.hpp"

namespace brelvano::app {

// The largest file an import takes (Studio's scheme reads no more of a request body).
inline constexpr std::uint64_t kMaxThemeImageImportBytes = 20'971'520;  // 20 MiB
inline constexpr std::uint32_t kMaxThemeImageSide = 8192;
inline constexpr std::uint64_t kMaxThemeImageFileBytes = 83'886'080;  // 80 MiB
inline constexpr std::uint64_t kThemeImageDecodeBudget = 536'870'912;  // 512 MiB

struct ThemeImageError {
  enum class Kind : std::uint8_t {
    FileTooLarge,
    NotPngOrJpeg,
    OverlayNotPng,
    TooManyPixels,
    Unreadable,  // with the decoder's text
    FileFailed,  // with the system's text
  };
  Kind kind = Kind::Unreadable;
  std::string detail;
  // "That file is larger than 20 MB.", ..., "That image can't be read: {}".
  std::string text() const;
};

// Straight-alpha RGBA, rows top to bottom, width × height × 4 bytes.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

enum class ThemeImageFormat : std::uint8_t { Png, Jpeg };

// What a decode hands back: 8 bits a channel, either as the file stores it (RGB when
// the file has no alpha, RGBA when it has an alpha channel or tRNS transparency) or
// always RGBA (what the canvas uploads).
enum class ThemeImageLayout : std::uint8_t { AsFile, Rgba };

// The format from the leading bytes: the PNG signature, or FF D8 FF for JPEG.
std::optional<ThemeImageFormat> sniff_theme_image_format(std::span<const std::uint8_t> bytes);

// Decodes outside bytes as `format`: sides above 8192 are refused from the header
// (TooManyPixels, before any pixel memory, also beyond the PNG library's own side
// limit), every other decoder failure is Unreadable with the decoder's words. 16-bit
// samples become 8-bit (rounded, so 16-bit alpha 65534 reads as opaque 255), palettes
// and grey become RGB(A); CMYK JPEGs become RGB.
std::expected<image::Image, ThemeImageError> decode_theme_image(std::span<const std::uint8_t> bytes,
                                                                ThemeImageFormat format,
                                                                ThemeImageLayout layout = ThemeImageLayout::AsFile);

// Whether a decoded picture really uses transparency: an alpha below 255 somewhere.
bool image_has_alpha(const image::Image& picture);

// Any PNG (palette, grey, 16-bit, with or without alpha) as 8-bit RGBA, under the
// limits of `decode_theme_image`.
std::expected<RgbaImage, ThemeImageError> decode_png_rgba(std::span<const std::uint8_t> bytes);

// The stored image `name` in `folder`: the name checked (the stored-name rule of
// core::is_theme_image_name), the file read (at most 80 MiB, regular files only),
// decoded as PNG whatever it holds. A file that cannot be read is FileFailed.
std::expected<image::Image, ThemeImageError> load_theme_image_as(const std::filesystem::path& folder,
                                                                 std::string_view name, ThemeImageLayout layout);
std::expected<RgbaImage, ThemeImageError> load_theme_image(const std::filesystem::path& folder,
                                                           std::string_view name);

}  // namespace brelvano::app
