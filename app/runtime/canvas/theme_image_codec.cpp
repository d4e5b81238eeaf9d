#include "theme_image_codec.hpp"

#include "brelvano/image/image.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brelvano::app {

std::string ThemeImageError::text() const {
  switch (kind) {
    case Kind::FileTooLarge:
      return "That file is larger than 20 MB.";
    case Kind::NotPngOrJpeg:
      return "That file isn't a PNG or JPEG image.";
    case Kind::OverlayNotPng:
      return "An overlay has to be a PNG (with transparency).";
    case Kind::TooManyPixels:
      return "That image is larger than 8192 pixels on a side.";
    case Kind::Unreadable:
      return "That image can't be read: " + detail;
    case Kind::FileFailed:
      return "The image can't be saved: " + detail;
  }
  return {};
}

bool is_stored_theme_image_name(std::string_view name) {
  if (name.size() != 68 || !name.ends_with(".png")) return false;
  for (char c : name.substr(0, 64)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::expected<RgbaImage, ThemeImageError> decode_png_rgba(std::span<const std::uint8_t> bytes) {
  using Kind = ThemeImageError::Kind;
  image::DecodeLimits limits;
  limits.max_width = kMaxThemeImageSide;
  limits.max_height = kMaxThemeImageSide;
  limits.max_pixels = kThemeImageDecodeBudget / 8;  // 16-bit RGBA is the widest a PNG decodes to
  auto decoded = image::decode_png(bytes, image::PixelFormat::Rgba, limits);
  if (!decoded) {
    if (decoded.error().kind == image::ImageError::Kind::TooLarge) {
      return std::unexpected(ThemeImageError{Kind::TooManyPixels, {}});
    }
    return std::unexpected(ThemeImageError{Kind::Unreadable, decoded.error().message()});
  }
  if (decoded->width == 0 || decoded->height == 0) {
    return std::unexpected(ThemeImageError{Kind::Unreadable, "empty image"});
  }
  return RgbaImage{decoded->width, decoded->height, std::move(decoded->pixels)};
}

std::expected<RgbaImage, ThemeImageError> load_theme_image(const std::filesystem::path& folder,
                                                           std::string_view name) {
  using Kind = ThemeImageError::Kind;
  if (!is_stored_theme_image_name(name)) return std::unexpected(ThemeImageError{Kind::NotPngOrJpeg, {}});
  const std::filesystem::path path = folder / std::string(name);
  // Non-blocking, so that a FIFO put there cannot hold the loader forever;
  // only regular files are read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(ThemeImageError{Kind::FileFailed, std::strerror(errno)});
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(
        ThemeImageError{Kind::FileFailed, S_ISDIR(st.st_mode) ? "Is a directory"
                                                              : (error ? std::strerror(error) : "not a regular file")});
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return std::unexpected(ThemeImageError{Kind::FileFailed, std::strerror(error)});
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxThemeImageFileBytes) {
      ::close(fd);
      return std::unexpected(ThemeImageError{Kind::FileTooLarge, {}});
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  return decode_png_rgba(bytes);
}

}  // namespace brelvano::app
