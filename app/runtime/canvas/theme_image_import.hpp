#pragma once

// Importing a theme image: outside bytes checked, decoded under the limits, stored as a
// normalised PNG named by its digest in the themes folder, with the answer Studio shows.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "theme_image_codec.hpp"

namespace brelvano::app {

enum class ThemeImageKind : std::uint8_t { Background, Overlay };

struct ImportedThemeImage {
  std::string file;  // the stored name
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool has_alpha = false;
  std::string preview;  // a data URL, or empty when it could not be encoded
};

// {"file":…,"width":…,"height":…,"hasAlpha":…,"preview":…}, compact, in that order.
std::string imported_theme_image_json(const ImportedThemeImage& imported);

// The stored name of PNG bytes: their SHA-256 as 64 lower-case hexadecimal digits and
// ".png".
std::string theme_image_name_of(std::span<const std::uint8_t> png);

// Puts `bytes` under `name` in `folder` (created with its parents). A regular file
// already there holds the same bytes (the name is their digest): it is not rewritten,
// only its modification time renewed. Otherwise a temporary file of this write's own
// ("<name>.<16 hexadecimal digits>.tmp", made new) is written and renamed, so that two
// imports of one picture at once each rename a whole file. A leftover is the sweep's.
// Failures are FileFailed with the system's text.
std::expected<void, ThemeImageError> store_theme_image(const std::filesystem::path& folder, std::string_view name,
                                                       std::span<const std::uint8_t> bytes);

// The whole import on the calling thread (a blocking-pool job): size, format and kind
// checks, decode, 8-bit PNG with fast deflate, the digest name, the store, the render
// cache's entry for the name dropped (so that a name that failed to load is loaded
// afresh), then the preview and the alpha test on the decoded picture.
std::expected<ImportedThemeImage, ThemeImageError> import_theme_image_bytes(std::span<const std::uint8_t> bytes,
                                                                            const std::filesystem::path& themes_folder,
                                                                            ThemeImageKind kind);

}  // namespace brelvano::app
