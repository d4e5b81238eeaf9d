#pragma once

// Reading a stored theme image: the name rule, the file limits and the PNG
// decode (through the program's image codec) into 8-bit RGBA.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brelvano::app {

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

// 64 lower-case hexadecimal digits and ".png".
bool is_stored_theme_image_name(std::string_view name);

// Any PNG (palette, grey, 16-bit, with or without alpha) as 8-bit RGBA, within
// 8192 pixels a side (checked on the header, before any pixel is decoded) and
// the decode budget.
std::expected<RgbaImage, ThemeImageError> decode_png_rgba(std::span<const std::uint8_t> bytes);

// The stored image `name` in `folder`: the name checked, the file read (at most
// 80 MiB), decoded as PNG whatever it holds.
std::expected<RgbaImage, ThemeImageError> load_theme_image(const std::filesystem::path& folder,
                                                           std::string_view name);

}  // namespace brelvano::app
