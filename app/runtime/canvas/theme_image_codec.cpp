#include "theme_image_codec.hpp"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brelvano::app {
namespace {

constexpr std::uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// libpng reports through longjmp: everything between setjmp and the end of the
// decode is plain C data, so no destructor is ever skipped.
struct PngRead {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t offset = 0;
  char message[256] = {};
};

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* src = static_cast<PngRead*>(png_get_io_ptr(png));
  if (length > src->size - src->offset) png_error(png, "truncated file");
  std::memcpy(out, src->data + src->offset, length);
  src->offset += length;
}

void on_error(png_structp png, png_const_charp message) {
  auto* src = static_cast<PngRead*>(png_get_error_ptr(png));
  std::snprintf(src->message, sizeof src->message, "%s", message);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

enum class Outcome { Ok, TooLarge, Failed };

// Reads the header into (width, height), then, when `out` can take the
// pixels, decodes them as RGBA8 into `out`. Plain C control flow only.
Outcome decode(PngRead& src, std::uint32_t& width, std::uint32_t& height,
               std::vector<std::uint8_t>& out, std::vector<png_bytep>& rows) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, on_error, on_warning);
  if (png == nullptr) {
    std::snprintf(src.message, sizeof src.message, "out of memory");
    return Outcome::Failed;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::snprintf(src.message, sizeof src.message, "out of memory");
    return Outcome::Failed;
  }
  volatile Outcome outcome = Outcome::Failed;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &src, read_bytes);
    png_set_user_limits(png, kMaxThemeImageSide, kMaxThemeImageSide);
    png_set_chunk_malloc_max(png, 8u << 20);
    png_read_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info);
    const std::uint64_t decoded = std::uint64_t{width} * height * png_get_channels(png, info) *
                                  static_cast<std::uint64_t>(depth > 8 ? 2 : 1);
    if (width > kMaxThemeImageSide || height > kMaxThemeImageSide ||
        decoded > kThemeImageDecodeBudget) {
      outcome = Outcome::TooLarge;
    } else if (width == 0 || height == 0) {
      std::snprintf(src.message, sizeof src.message, "empty image");
    } else {
      const int type = png_get_color_type(png, info);
      if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
      if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
      if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
      if (depth == 16) png_set_strip_16(png);
      if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
      png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
      png_set_interlace_handling(png);
      png_read_update_info(png, info);
      if (png_get_rowbytes(png, info) != std::size_t{width} * 4) {
        std::snprintf(src.message, sizeof src.message, "unexpected row layout");
      } else {
        for (std::uint32_t y = 0; y < height; ++y) rows[y] = out.data() + std::size_t{y} * width * 4;
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
        outcome = Outcome::Ok;
      }
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return outcome;
}

// Reads the header only, so the buffers can be sized before the decode.
bool read_size(std::span<const std::uint8_t> bytes, std::uint32_t& width, std::uint32_t& height) {
  // IHDR follows the signature: length (4), "IHDR" (4), width (4), height (4).
  if (bytes.size() < 24 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) return false;
  const auto be32 = [&](std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
  };
  width = be32(16);
  height = be32(20);
  return true;
}

}  // namespace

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
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kPngSignature, 8) != 0) {
    return std::unexpected(ThemeImageError{Kind::Unreadable, "not a PNG file"});
  }
  std::uint32_t width = 0, height = 0;
  if (!read_size(bytes, width, height)) {
    return std::unexpected(ThemeImageError{Kind::Unreadable, "no image header"});
  }
  if (width > kMaxThemeImageSide || height > kMaxThemeImageSide) {
    return std::unexpected(ThemeImageError{Kind::TooManyPixels, {}});
  }
  RgbaImage image;
  image.pixels.resize(std::size_t{width} * height * 4);
  std::vector<png_bytep> rows(height);
  PngRead src{bytes.data(), bytes.size(), 0, {}};
  std::uint32_t w = 0, h = 0;
  switch (decode(src, w, h, image.pixels, rows)) {
    case Outcome::TooLarge:
      return std::unexpected(ThemeImageError{Kind::TooManyPixels, {}});
    case Outcome::Failed:
      return std::unexpected(ThemeImageError{Kind::Unreadable, src.message});
    case Outcome::Ok:
      break;
  }
  if (w != width || h != height) {
    return std::unexpected(ThemeImageError{Kind::Unreadable, "inconsistent image header"});
  }
  image.width = width;
  image.height = height;
  return image;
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
