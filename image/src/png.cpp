// PNG through libpng's simplified API only: png_image_* run every library call under
// libpng's own setjmp, so no longjmp ever crosses a C++ frame of ours.
#include <png.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "brelvano/image/image.hpp"
#include "limits.hpp"

namespace brelvano::image {
namespace {

png_uint_32 png_format_of(PixelFormat format) {
  switch (format) {
    case PixelFormat::Bgra: return PNG_FORMAT_BGRA;
    case PixelFormat::Rgba: return PNG_FORMAT_RGBA;
    case PixelFormat::Rgb: return PNG_FORMAT_RGB;
  }
  return PNG_FORMAT_RGBA;
}

// Frees what png_image_begin_read_* allocated on every early return.
struct ImageGuard {
  png_image* image;
  ~ImageGuard() { png_image_free(image); }
};

ImageError png_error(ImageError::Kind kind, const png_image& image) {
  return ImageError{kind, std::string("PNG: ") + image.message};
}

Result<ImageSize> read_header(png_image& image, std::span<const std::uint8_t> file) {
  if (file.empty()) return std::unexpected(ImageError{ImageError::Kind::Decode, "PNG: no data"});
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    return std::unexpected(png_error(ImageError::Kind::Decode, image));
  }
  return ImageSize{image.width, image.height};
}

std::uint32_t read_be32(const std::uint8_t* at) {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

// The bytes of every IDAT chunk, as far as the file holds them.
std::uint64_t image_data_bytes(std::span<const std::uint8_t> file) {
  std::uint64_t total = 0;
  std::size_t at = 8;  // after the signature
  while (at + 8 <= file.size()) {
    const std::uint64_t length = read_be32(file.data() + at);
    const std::uint8_t* type = file.data() + at + 4;
    const std::uint64_t left = file.size() - at - 8;
    if (std::memcmp(type, "IDAT", 4) == 0) total += std::min(length, left);
    if (std::memcmp(type, "IEND", 4) == 0 || length + 4 > left) break;
    at += static_cast<std::size_t>(length) + 12;
  }
  return total;
}

// Deflate makes at most 258 bytes of two bits (the longest match, each of its two codes one
// bit long): no zlib stream inflates more than 1032 times its size.
constexpr std::uint64_t kMaxInflateRatio = 1032;

// Whether the file's image data can inflate to the rows its header claims (the header was
// read, so the file begins with a valid IHDR). A file that claims 8192 rows of 8192 pixels
// in a few bytes would otherwise cost its whole picture's memory before it is found short.
bool image_data_can_hold_rows(std::span<const std::uint8_t> file, const png_image& image) {
  const std::uint64_t depth = file[24];
  std::uint64_t channels = 1;
  switch (file[25]) {
    case 2: channels = 3; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: break;
  }
  const bool interlaced = file[28] != 0;
  const std::uint64_t bits = std::uint64_t{image.width} * channels * depth;
  // Each row of a plain file is a filter byte and its pixels; interlaced passes hold at
  // least every pixel's bits.
  const std::uint64_t needed = interlaced ? bits * image.height / 8 : std::uint64_t{image.height} * (1 + (bits + 7) / 8);
  return (image_data_bytes(file) + 1) * kMaxInflateRatio >= needed;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png(const ImageView& pixels, PngSpeed speed) {
  const std::uint32_t bpp = bytes_per_pixel(pixels.format);
  if (!pixels.usable() || pixels.stride % bpp != 0 ||
      pixels.stride > static_cast<std::uint32_t>(std::numeric_limits<png_int_32>::max())) {
    return std::unexpected(ImageError::bad_buffer());
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = pixels.width;
  image.height = pixels.height;
  image.format = png_format_of(pixels.format);
  if (speed == PngSpeed::Fast) image.flags |= PNG_IMAGE_FLAG_FAST;
  // The row stride of the simplified API counts components, which are bytes at 8 bits.
  const auto row_stride = static_cast<png_int_32>(pixels.stride);

  // Deflate never grows data by more than a small margin; one write into a buffer of
  // the worst case avoids encoding twice to learn the size first. The buffer is left
  // uninitialised, so that only the pages the encoder writes are ever touched: for a
  // large picture the worst case is hundreds of megabytes.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  if (!png_image_write_to_memory(&image, buffer.get(), &size, 0, pixels.data, row_stride,
                                 nullptr)) {
    ImageError error = png_error(ImageError::Kind::Encode, image);
    png_image_free(&image);
    return std::unexpected(std::move(error));
  }
  png_image_free(&image);
  if (size == 0) return std::unexpected(ImageError{ImageError::Kind::Encode, "empty output"});
  return std::vector<std::uint8_t>(buffer.get(), buffer.get() + size);
}

Result<ImageSize> png_size(std::span<const std::uint8_t> file) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ImageGuard guard{&image};
  return read_header(image, file);
}

Result<PngHeader> png_header(std::span<const std::uint8_t> file) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ImageGuard guard{&image};
  auto header = read_header(image, file);
  if (!header) return std::unexpected(header.error());
  return PngHeader{header->width, header->height, (image.format & PNG_FORMAT_FLAG_ALPHA) != 0};
}

Result<Image> decode_png(std::span<const std::uint8_t> file, PixelFormat format,
                         const DecodeLimits& limits) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ImageGuard guard{&image};
  auto header = read_header(image, file);
  if (!header) return std::unexpected(header.error());
  if (auto ok = detail::check_limits(header->width, header->height, limits); !ok) {
    return std::unexpected(ok.error());
  }
  image.format = png_format_of(format);
  if (auto ok = detail::check_budget(image.width, image.height, PNG_IMAGE_SIZE(image), limits); !ok) {
    return std::unexpected(ok.error());
  }
  if (!image_data_can_hold_rows(file, image)) {
    return std::unexpected(ImageError{ImageError::Kind::Decode, "PNG: the image data is too short for the rows it claims"});
  }
  // Without a gAMA or sRGB chunk the simplified API takes 16-bit samples as linear and
  // re-encodes them, which lightens every colour; they are sRGB like 8-bit ones.
  image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  Image out;
  out.width = image.width;
  out.height = image.height;
  out.format = format;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  // A file with alpha read into Rgb is composed over black.
  const png_color black{0, 0, 0};
  if (!png_image_finish_read(&image, &black, out.pixels.data(), 0, nullptr)) {
    return std::unexpected(png_error(ImageError::Kind::Decode, image));
  }
  return out;
}

}  // namespace brelvano::image
