/*
 * Decodes PNG and JPEG bytes under fixed limits and turns codec and file failures into one error
 * type with a text for the user. The decoding paths meet in decode_theme_image, which applies the
 * limits and settles the pixel format. Loading a stored image first checks its name, then reads
 * the whole file into memory under a size cap, and only then decodes. The RGBA variants ask for
 * four channels and move the pixels into their own struct. Nothing is kept between calls.
 */
#include "theme_image_codec.hpp"

#include "brelvano/core/theme.hpp"

#include <algorithm>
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

namespace {

constexpr std::uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// The caller must guarantee four readable bytes. Each byte is widened before its shift, so a high
// first byte does not overflow a signed int; 0, 0, 32, 0 gives 8192.
std::uint32_t big_endian_u32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Only the codec's size refusal keeps a kind of its own; its words are dropped because the text
// for TooManyPixels is fixed.
ThemeImageError from_codec(const image::ImageError& error) {
  if (error.kind == image::ImageError::Kind::TooLarge) return ThemeImageError{ThemeImageError::Kind::TooManyPixels, {}};
  return ThemeImageError{ThemeImageError::Kind::Unreadable, error.message()};
}

image::DecodeLimits theme_image_limits() {
  // The budget divided by eight is 67,108,864 pixels, exactly 8192 × 8192, so the pixel limit
  // refuses no picture that both side limits admit.
  image::DecodeLimits limits;
  limits.max_width = kMaxThemeImageSide;
  limits.max_height = kMaxThemeImageSide;
  // 16-bit RGBA, eight bytes a pixel, is the widest a file decodes to.
  limits.max_pixels = kThemeImageDecodeBudget / 8;
  // What the decoder itself holds counts too: a progressive JPEG's coefficients.
  limits.max_bytes = kThemeImageDecodeBudget;
  return limits;
}

}  // namespace

std::optional<ThemeImageFormat> sniff_theme_image_format(std::span<const std::uint8_t> bytes) {
  // The length is tested before the comparison, so short input is never read past its end. Only
  // the start is looked at: a match does not mean that the rest decodes.
  if (bytes.size() >= sizeof kPngSignature && std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0) {
    return ThemeImageFormat::Png;
  }
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return ThemeImageFormat::Jpeg;
  return std::nullopt;
}

std::expected<image::Image, ThemeImageError> decode_theme_image(std::span<const std::uint8_t> bytes,
                                                                ThemeImageFormat format, ThemeImageLayout layout) {
  using Kind = ThemeImageError::Kind;
  const image::DecodeLimits limits = theme_image_limits();
  std::expected<image::Image, image::ImageError> decoded;
  if (format == ThemeImageFormat::Png) {
    // libpng refuses a side above its own limit (a million) as a read error; the sides are
    // read from the IHDR chunk first (signature, length, "IHDR", width, height), so that
    // every oversized picture gets the one answer, before the library sees it.
    if (bytes.size() >= 24 && std::memcmp(bytes.data() + 12, "IHDR", 4) == 0) {
      // The signature takes 8 bytes and the chunk length 4, which puts the name at 12, the width
      // at 16 and the height at 20; hence the 24 bytes required above. A side of 8192 passes and
      // 8193 is refused. Input that does not start this way goes on to the header reader.
      const std::uint32_t width = big_endian_u32(bytes.data() + 16);
      const std::uint32_t height = big_endian_u32(bytes.data() + 20);
      if (width > kMaxThemeImageSide || height > kMaxThemeImageSide) {
        return std::unexpected(ThemeImageError{Kind::TooManyPixels, {}});
      }
    }
    // The output format has to be chosen before decoding, and AsFile depends on whether the file
    // has alpha. Without alpha it gives RGB, with alpha RGBA.
    auto header = image::png_header(bytes);
    if (!header) return std::unexpected(from_codec(header.error()));
    const bool rgba = layout == ThemeImageLayout::Rgba || header->alpha;
    decoded = image::decode_png(bytes, rgba ? image::PixelFormat::Rgba : image::PixelFormat::Rgb, limits);
  } else {
    // A JPEG has no alpha.
    decoded = image::decode_jpeg(bytes, layout == ThemeImageLayout::Rgba ? image::PixelFormat::Rgba : image::PixelFormat::Rgb,
                                 limits);
  }
  if (!decoded) return std::unexpected(from_codec(decoded.error()));
  // A success therefore has at least one pixel, and callers need not handle a zero side.
  if (decoded->width == 0 || decoded->height == 0) return std::unexpected(ThemeImageError{Kind::Unreadable, "empty image"});
  return std::move(*decoded);
}

bool image_has_alpha(const image::Image& picture) {
  if (picture.format == image::PixelFormat::Rgb) return false;
  const std::size_t count = std::size_t{picture.width} * picture.height;
  // A buffer shorter than its sides promise is answered with false instead of being read past its
  // end. For 10×10 the loop needs 400 bytes.
  if (picture.pixels.size() < count * 4) return false;
  // Starts at the fourth byte of the first pixel and steps by four, stopping at the first alpha
  // that is not full. An opaque picture is scanned to its end.
  const std::uint8_t* alpha = picture.pixels.data() + 3;
  for (std::size_t i = 0; i < count; ++i, alpha += 4) {
    if (*alpha < 255) return true;
  }
  return false;
}

std::expected<RgbaImage, ThemeImageError> decode_png_rgba(std::span<const std::uint8_t> bytes) {
  // Forcing the RGBA layout is what makes the four bytes a pixel of RgbaImage hold for files
  // without alpha.
  auto decoded = decode_theme_image(bytes, ThemeImageFormat::Png, ThemeImageLayout::Rgba);
  if (!decoded) return std::unexpected(decoded.error());
  return RgbaImage{decoded->width, decoded->height, std::move(decoded->pixels)};
}

std::expected<RgbaImage, ThemeImageError> load_theme_image(const std::filesystem::path& folder,
                                                           std::string_view name) {
  auto loaded = load_theme_image_as(folder, name, ThemeImageLayout::Rgba);
  if (!loaded) return std::unexpected(loaded.error());
  return RgbaImage{loaded->width, loaded->height, std::move(loaded->pixels)};
}

std::expected<image::Image, ThemeImageError> load_theme_image_as(const std::filesystem::path& folder,
                                                                 std::string_view name, ThemeImageLayout layout) {
  using Kind = ThemeImageError::Kind;
  // Checked before the path is built, so a refused name never reaches the file system.
  if (!core::is_theme_image_name(name)) return std::unexpected(ThemeImageError{Kind::NotPngOrJpeg, {}});
  const std::filesystem::path path = folder / std::string(name);
  // Non-blocking, so that a FIFO put there cannot hold the loader forever;
  // only regular files are read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(ThemeImageError{Kind::FileFailed, std::strerror(errno)});
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // Saved first, because close can overwrite errno. The struct starts zeroed, so the directory
    // test below is false when fstat itself failed.
    const int error = errno;
    ::close(fd);
    return std::unexpected(
        ThemeImageError{Kind::FileFailed, S_ISDIR(st.st_mode) ? "Is a directory"
                                                              : (error ? std::strerror(error) : "not a regular file")});
  }
  std::vector<std::uint8_t> bytes;
  // The reported size is only a hint for the allocation, capped so that a huge file does not
  // reserve more than the limit. The loop below counts the bytes that really arrive, which also
  // covers a file that grows meanwhile.
  bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size),
                                                                 kMaxThemeImageFileBytes)));
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      // A signal interrupted the read before any data came, so it is simply tried again.
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return std::unexpected(ThemeImageError{Kind::FileFailed, std::strerror(error)});
    }
    if (n == 0) break;
    // Tested before appending, so the buffer never exceeds the limit: a file of exactly 80 MiB is
    // accepted, one byte more is refused.
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxThemeImageFileBytes) {
      ::close(fd);
      return std::unexpected(ThemeImageError{Kind::FileTooLarge, {}});
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  return decode_theme_image(bytes, ThemeImageFormat::Png, layout);
}

}  // namespace brelvano::app
