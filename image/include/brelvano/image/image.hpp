#pragma once

// The program's one image codec: PNG and JPEG encoding and decoding in memory, an
// area-averaging resize of 8-bit four-channel pixels, and Base64 for data URLs.
// Every function is pure and thread-safe; none reads or writes files.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace brelvano::image {

// The byte order of one pixel in memory.
enum class PixelFormat {
  Bgra,  // blue, green, red, alpha: what X11 and the capture backends deliver
  Rgba,  // red, green, blue, alpha: what GL uploads and PNG files hold
  Rgb,   // three bytes, no alpha
};

std::uint32_t bytes_per_pixel(PixelFormat format) noexcept;

// Borrowed pixels with a row stride in bytes (at least width times the pixel size).
struct ImageView {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;  // bytes readable from data
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
  PixelFormat format = PixelFormat::Bgra;

  // width and height above 0, a stride that holds a row, and bytes up to the end of the
  // last row's pixels.
  bool usable() const noexcept;
};

// Owned pixels, rows packed (stride = width times the pixel size).
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelFormat format = PixelFormat::Rgba;
  std::vector<std::uint8_t> pixels;

  std::uint32_t stride() const noexcept { return width * bytes_per_pixel(format); }
  ImageView view() const noexcept;
};

// What went wrong. Each kind has one text; `detail` carries the library's own words.
struct ImageError {
  enum class Kind {
    BadBuffer,  // the pixels do not hold the size they claim
    TooLarge,   // a side beyond the caller's limit, or more pixels than it allows
    Decode,     // not a PNG/JPEG file, or a damaged or truncated one
    Encode,     // the encoder refused
  };
  Kind kind = Kind::Decode;
  std::string detail;

  static ImageError bad_buffer() { return {Kind::BadBuffer, {}}; }

  // "bad buffer", "image is 100000x100000, larger than 8192x8192", "PNG: ..." and the like.
  std::string message() const;
  friend bool operator==(const ImageError&, const ImageError&) = default;
};

template <typename T>
using Result = std::expected<T, ImageError>;

// Sides a decoder accepts, checked against the file's header before any pixel memory
// is allocated.
struct DecodeLimits {
  std::uint32_t max_width = 8192;
  std::uint32_t max_height = 8192;
  std::uint64_t max_pixels = 8192ull * 8192ull;
  // The memory a decode may take: the decoded pixels and the decoder's own whole-image
  // buffers (a progressive JPEG holds all its coefficients until its last scan).
  std::uint64_t max_bytes = UINT64_MAX;
};

// The sides a file's header states, without decoding it.
struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// What a PNG file's header tells without decoding it.
struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool alpha = false;  // an alpha channel, or transparency from a tRNS chunk
  friend bool operator==(const PngHeader&, const PngHeader&) = default;
};

enum class PngSpeed {
  Default,  // libpng's defaults: deflate level 6, adaptive row filters
  Fast,     // libpng's fast mode: a low deflate level, no row filters; for large pictures
};

// Bgra and Rgba pixels keep their alpha (straight, not premultiplied); Rgb writes colour
// type 2. Always 8 bits a channel, not interlaced.
Result<std::vector<std::uint8_t>> encode_png(const ImageView& pixels, PngSpeed speed = PngSpeed::Default);

// JPEG at `quality` (1..100), 4:2:0; alpha is dropped. Rgb, Bgra and Rgba are accepted.
Result<std::vector<std::uint8_t>> encode_jpeg(const ImageView& pixels, int quality);

Result<ImageSize> png_size(std::span<const std::uint8_t> file);
Result<PngHeader> png_header(std::span<const std::uint8_t> file);
Result<ImageSize> jpeg_size(std::span<const std::uint8_t> file);

// Decodes into `format` (straight alpha; 255 where the file has none). Palette, grey
// and 16-bit files are converted. Fails before allocating when the header's sides
// break `limits`, and when the file's compressed data is too short to hold the rows its
// header claims.
// libjpeg-turbo's own limit: a file of thousands of tiny scans costs seconds of work each
// over the whole coefficient buffer, with nothing to show for it.
inline constexpr std::size_t kMaxJpegScans = 500;

Result<Image> decode_png(std::span<const std::uint8_t> file, PixelFormat format,
                         const DecodeLimits& limits);
// A truncated or damaged file fails rather than coming back partly grey, and so does one
// of more than kMaxJpegScans scans, before anything is allocated. CMYK and YCCK files are
// converted to RGB (their ink values inverted as Adobe's APP14 marker says).
Result<Image> decode_jpeg(std::span<const std::uint8_t> file, PixelFormat format,
                          const DecodeLimits& limits);

// How alpha relates to the colour bytes of a four-channel picture.
enum class Alpha {
  Premultiplied,  // colours already scaled by alpha (captured windows): averaged as they are
  Straight,       // colours independent of alpha (icons, PNG files): weighted by alpha
};

// Resizes pixels of any format (any stride) to width x height by area averaging: every
// output pixel is the mean of the source area it covers, so a shrink never skips rows or
// columns. Also enlarges (then it blends neighbours). Rgb counts as opaque. The result
// has the source's format, rows packed.
Result<Image> resize_area(const ImageView& pixels, std::uint32_t width, std::uint32_t height,
                          Alpha alpha);

// Standard Base64 with "=" padding, no line breaks.
std::string encode_base64(std::span<const std::uint8_t> bytes);

}  // namespace brelvano::image
