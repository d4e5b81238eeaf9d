/*
 * Outside bytes pass the size, format and kind checks, are decoded and encoded again, and only
 * then reach the disk, so what is stored is this program's own PNG and not the caller's bytes. The
 * name is the digest of that PNG, and a second import giving the same PNG merely renews the stored
 * file's age. The file is in place before the cache entry is dropped, so that a loader started
 * afterwards finds it. Preview and alpha come from the picture still in memory, without a second
 * read.
 */
#include "theme_image_import.hpp"

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "brelvano/app/storage.hpp"
#include "brelvano/core/json_write.hpp"
#include "theme_image_preview.hpp"
#include "theme_images.hpp"

namespace brelvano::app {
namespace {

ThemeImageError file_failed(std::string text) {
  return ThemeImageError{ThemeImageError::Kind::FileFailed, std::move(text)};
}

ThemeImageError file_failed_errno(int error) { return file_failed(std::strerror(error)); }

// An image stored before holds these very bytes: only its age is renewed, so that the
// sweep keeps it through the next ten minutes.
std::expected<void, ThemeImageError> touch_stored(const std::filesystem::path& path) {
  // Neither O_CREAT nor O_TRUNC is given: the contents stay, and a file removed since the caller's
  // stat gives an error instead of an empty image. O_NONBLOCK keeps the open from waiting should
  // the path have become a FIFO.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(file_failed_errno(errno));
  // A null time array sets both times to the present; the sweep judges by the modification time.
  const int touched = ::futimens(fd, nullptr);
  // Saved before close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (touched != 0) return std::unexpected(file_failed_errno(error));
  return {};
}

}  // namespace

std::string imported_theme_image_json(const ImportedThemeImage& imported) {
  core::JsonWriter w;
  w.begin_object();
  w.key("file");
  w.value_string(imported.file);
  w.key("width");
  w.value_u32(imported.width);
  w.key("height");
  w.value_u32(imported.height);
  w.key("hasAlpha");
  w.value_bool(imported.has_alpha);
  w.key("preview");
  w.value_string(imported.preview);
  w.end_object();
  return w.take();
}

std::string theme_image_name_of(std::span<const std::uint8_t> png) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, png.data(), png.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  // Two digits for each of the 32 bytes and four characters for ".png" make 68, the stored length
  // the sweep's is_candidate looks for.
  name.reserve(sizeof digest * 2 + 4);
  for (unsigned char byte : digest) {
    // High half first: 0x3A becomes "3a".
    name.push_back(kHex[byte >> 4]);
    name.push_back(kHex[byte & 0x0F]);
  }
  name += ".png";
  return name;
}

std::expected<void, ThemeImageError> store_theme_image(const std::filesystem::path& folder, std::string_view name,
                                                       std::span<const std::uint8_t> bytes) {
  std::error_code error;
  // A folder that already exists is no error here.
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(file_failed(error.message()));
  const std::filesystem::path path = folder / std::string(name);
  struct stat existing {};
  // stat follows links, so a link to a regular file counts as stored. Where stat fails or finds
  // something else, the write below decides.
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) return touch_stored(path);
  auto written = write_file_atomically(folder, name, std::as_bytes(bytes), TemporaryName::PerWrite);
  if (!written) return std::unexpected(file_failed(written.error().message));
  return {};
}

std::expected<ImportedThemeImage, ThemeImageError> import_theme_image_bytes(std::span<const std::uint8_t> bytes,
                                                                            const std::filesystem::path& themes_folder,
                                                                            ThemeImageKind kind) {
  using Kind = ThemeImageError::Kind;
  // Checked before any decoding; a size equal to the limit passes.
  if (bytes.size() > kMaxThemeImageImportBytes) return std::unexpected(ThemeImageError{Kind::FileTooLarge, {}});
  const auto format = sniff_theme_image_format(bytes);
  if (!format) return std::unexpected(ThemeImageError{Kind::NotPngOrJpeg, {}});
  if (*format == ThemeImageFormat::Jpeg && kind == ThemeImageKind::Overlay) {
    return std::unexpected(ThemeImageError{Kind::OverlayNotPng, {}});
  }
  auto decoded = decode_theme_image(bytes, *format, ThemeImageLayout::AsFile);
  if (!decoded) return std::unexpected(decoded.error());

  auto png = image::encode_png(decoded->view(), image::PngSpeed::Fast);
  if (!png) return std::unexpected(ThemeImageError{Kind::Unreadable, png.error().message()});
  ImportedThemeImage imported;
  imported.file = theme_image_name_of(*png);
  if (auto stored = store_theme_image(themes_folder, imported.file, *png); !stored) {
    return std::unexpected(stored.error());
  }
  // clear alone would keep the capacity, so the buffer is also asked to shrink before the preview
  // needs memory of its own.
  png->clear();
  png->shrink_to_fit();
  // Freed here, outside the cache's lock.
  (void)take_theme_image_cache_entry(imported.file);

  imported.width = decoded->width;
  imported.height = decoded->height;
  imported.has_alpha = image_has_alpha(*decoded);
  imported.preview = build_theme_image_preview(*decoded);
  return imported;
}

}  // namespace brelvano::app
