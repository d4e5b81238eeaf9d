// JPEG through TurboJPEG's tj* calls only: they catch libjpeg's longjmp internally and
// answer an error code, so no jump crosses a C++ frame of ours.
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "brelvano/image/image.hpp"
#include "limits.hpp"

namespace brelvano::image {
namespace {

struct HandleDeleter {
  void operator()(void* handle) const noexcept { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleDeleter>;

// One compressor and one decompressor per thread: a handle is cheap but not free, and
// the thumbnail worker encodes several pictures a second.
Handle& compressor_slot() {
  thread_local Handle handle{tjInitCompress()};
  return handle;
}
Handle& decompressor_slot() {
  thread_local Handle handle{tjInitDecompress()};
  return handle;
}
tjhandle compressor() { return compressor_slot().get(); }
tjhandle decompressor() { return decompressor_slot().get(); }

int tj_format_of(PixelFormat format) {
  switch (format) {
    case PixelFormat::Bgra: return TJPF_BGRA;
    case PixelFormat::Rgba: return TJPF_RGBA;
    case PixelFormat::Rgb: return TJPF_RGB;
  }
  return TJPF_RGBA;
}

// A handle that failed is replaced: libjpeg stops where the error was, and the next file
// given to the same handle would be read on from that state (a damaged file would spoil
// the next good one on this thread).
ImageError tj_error(ImageError::Kind kind, tjhandle handle) {
  ImageError error{kind, std::string("JPEG: ") + tjGetErrorStr2(handle)};
  if (handle == decompressor()) decompressor_slot().reset(tjInitDecompress());
  if (handle == compressor()) compressor_slot().reset(tjInitCompress());
  return error;
}

struct JpegHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int colorspace = TJCS_RGB;
};

Result<JpegHeader> read_header(std::span<const std::uint8_t> file) {
  tjhandle handle = decompressor();
  if (handle == nullptr) {
    return std::unexpected(ImageError{ImageError::Kind::Decode, "JPEG: no decompressor"});
  }
  if (file.empty() || file.size() > std::numeric_limits<unsigned long>::max()) {
    return std::unexpected(ImageError{ImageError::Kind::Decode, "JPEG: no data"});
  }
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle, file.data(), static_cast<unsigned long>(file.size()), &width,
                          &height, &subsampling, &colorspace) != 0) {
    return std::unexpected(tj_error(ImageError::Kind::Decode, handle));
  }
  if (width <= 0 || height <= 0) {
    return std::unexpected(ImageError{ImageError::Kind::Decode, "image has no pixels"});
  }
  return JpegHeader{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), colorspace};
}

// Walks the marker segments before the first scan, handing each (marker, payload) to
// `visit` until it answers true. A damaged table simply ends the walk.
template <typename Visit>
void walk_markers(std::span<const std::uint8_t> file, Visit visit) {
  std::size_t at = 2;  // after SOI
  while (at + 4 <= file.size()) {
    if (file[at] != 0xFF) return;
    const std::uint8_t marker = file[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return;  // start of scan, end of image
    const std::size_t length = (std::size_t{file[at + 2]} << 8) | file[at + 3];
    if (length < 2 || at + 2 + length > file.size()) return;
    if (visit(marker, file.subspan(at + 4, length - 2))) return;
    at += 2 + length;
  }
}

// Whether the file carries Adobe's APP14 marker, which says that its ink values are
// stored inverted (255 is no ink). TurboJPEG reads the marker but does not report it.
bool has_adobe_marker(std::span<const std::uint8_t> file) {
  bool found = false;
  walk_markers(file, [&](std::uint8_t marker, std::span<const std::uint8_t> payload) {
    found = marker == 0xEE && payload.size() >= 5 && std::memcmp(payload.data(), "Adobe", 5) == 0;
    return found;
  });
  return found;
}

// What a start-of-frame segment (SOF0..SOF15 but DHT, JPG and DAC) declares: the sides,
// so that sides beyond libjpeg's own limit of 65500 are reported as too large, not as
// damage; and, for a progressive frame, the coefficient buffer libjpeg fills scan by scan
// before the first row comes out (two bytes for each of 64 coefficients of every block
// of every component, the blocks rounded up to whole sampling units as libjpeg does).
struct DeclaredFrame {
  ImageSize size;
  std::uint64_t coefficient_bytes = 0;
};

std::optional<DeclaredFrame> declared_frame(std::span<const std::uint8_t> file) {
  std::optional<DeclaredFrame> frame;
  walk_markers(file, [&](std::uint8_t marker, std::span<const std::uint8_t> payload) {
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (!sof || payload.size() < 5) return false;
    const std::uint32_t height = (std::uint32_t{payload[1]} << 8) | payload[2];
    const std::uint32_t width = (std::uint32_t{payload[3]} << 8) | payload[4];
    DeclaredFrame declared{ImageSize{width, height}, 0};
    // SOF2, SOF6, SOF10 and SOF14 are the progressive frames.
    const bool progressive = (marker & 0x03) == 0x02;
    const std::size_t components = payload.size() >= 6 ? payload[5] : 0;
    if (progressive && components > 0 && payload.size() >= 6 + components * 3) {
      std::uint32_t h_max = 1, v_max = 1;
      for (std::size_t c = 0; c < components; ++c) {
        const std::uint8_t sampling = payload[6 + c * 3 + 1];
        h_max = std::max(h_max, static_cast<std::uint32_t>(sampling >> 4));
        v_max = std::max(v_max, static_cast<std::uint32_t>(sampling & 0x0F));
      }
      for (std::size_t c = 0; c < components; ++c) {
        const std::uint8_t sampling = payload[6 + c * 3 + 1];
        const auto h = static_cast<std::uint64_t>(std::max(1, sampling >> 4));
        const auto v = static_cast<std::uint64_t>(std::max(1, sampling & 0x0F));
        const auto blocks = [](std::uint64_t side, std::uint64_t factor, std::uint64_t max, std::uint64_t unit) {
          const std::uint64_t count = (side * factor + 8 * max - 1) / (8 * max);
          return (count + unit - 1) / unit * unit;
        };
        declared.coefficient_bytes += blocks(width, h, h_max, h) * blocks(height, v, v_max, v) * 64 * 2;
      }
    }
    frame = declared;
    return true;
  });
  return frame;
}

// Counts the start-of-scan markers up to one past `limit`, through the entropy-coded data
// between them (where FF 00 is a stuffed byte and FF D0..D7 a restart marker).
std::size_t scan_count(std::span<const std::uint8_t> file, std::size_t limit) {
  std::size_t scans = 0;
  std::size_t at = 2;  // after SOI
  while (at + 1 < file.size()) {
    if (file[at] != 0xFF) {
      const void* next = std::memchr(file.data() + at, 0xFF, file.size() - at);
      if (next == nullptr) break;
      at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - file.data());
      continue;
    }
    const std::uint8_t marker = file[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length of their own
      at += 2;
      continue;
    }
    if (marker == 0xD9) break;  // end of image
    if (at + 4 > file.size()) break;
    const std::size_t length = (std::size_t{file[at + 2]} << 8) | file[at + 3];
    if (length < 2) break;
    if (marker == 0xDA && ++scans > limit) break;
    at += 2 + length;
  }
  return scans;
}

// Ink to light, in place: four bytes of C, M, Y, K become `format`'s pixels (three bytes
// each for Rgb, packed to the front). Without a colour profile this is the plain
// subtractive formula, which is what viewers without colour management show.
void cmyk_to(PixelFormat format, bool inverted, std::vector<std::uint8_t>& pixels, std::size_t count) {
  const std::uint32_t bpp = bytes_per_pixel(format);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* ink = pixels.data() + i * 4;
    unsigned c = ink[0], m = ink[1], y = ink[2], k = ink[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    // Now 255 means no ink: the light left is the product of what each ink lets through.
    const auto r = static_cast<std::uint8_t>((c * k + 127) / 255);
    const auto g = static_cast<std::uint8_t>((m * k + 127) / 255);
    const auto b = static_cast<std::uint8_t>((y * k + 127) / 255);
    std::uint8_t* out = pixels.data() + i * bpp;  // never ahead of what is still to read
    if (format == PixelFormat::Bgra) {
      out[0] = b;
      out[1] = g;
      out[2] = r;
    } else {
      out[0] = r;
      out[1] = g;
      out[2] = b;
    }
    if (bpp == 4) out[3] = 255;
  }
  pixels.resize(count * bpp);
  pixels.shrink_to_fit();
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_jpeg(const ImageView& pixels, int quality) {
  if (!pixels.usable() || pixels.width > 65535 || pixels.height > 65535 ||
      pixels.stride > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(ImageError::bad_buffer());
  }
  tjhandle handle = compressor();
  if (handle == nullptr) {
    return std::unexpected(ImageError{ImageError::Kind::Encode, "JPEG: no compressor"});
  }
  // Alpha goes nowhere in a JPEG; the X variants say so and skip the byte.
  int tj_format = tj_format_of(pixels.format);
  if (tj_format == TJPF_BGRA) tj_format = TJPF_BGRX;
  if (tj_format == TJPF_RGBA) tj_format = TJPF_RGBX;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const int q = quality < 1 ? 1 : (quality > 100 ? 100 : quality);
  const int rc = tjCompress2(handle, pixels.data, static_cast<int>(pixels.width),
                             static_cast<int>(pixels.stride), static_cast<int>(pixels.height),
                             tj_format, &buffer, &size, TJSAMP_420, q, 0);
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(buffer, tjFree);
  if (rc != 0) return std::unexpected(tj_error(ImageError::Kind::Encode, handle));
  if (buffer == nullptr || size == 0) {
    return std::unexpected(ImageError{ImageError::Kind::Encode, "empty output"});
  }
  return std::vector<std::uint8_t>(buffer, buffer + size);
}

Result<ImageSize> jpeg_size(std::span<const std::uint8_t> file) {
  auto header = read_header(file);
  if (!header) return std::unexpected(header.error());
  return ImageSize{header->width, header->height};
}

Result<Image> decode_jpeg(std::span<const std::uint8_t> file, PixelFormat format,
                          const DecodeLimits& limits) {
  const auto declared = declared_frame(file);
  if (declared && declared->size.width > 0 && declared->size.height > 0) {
    if (auto ok = detail::check_limits(declared->size.width, declared->size.height, limits); !ok) {
      return std::unexpected(ok.error());
    }
  }
  auto header = read_header(file);
  if (!header) return std::unexpected(header.error());
  if (auto ok = detail::check_limits(header->width, header->height, limits); !ok) {
    return std::unexpected(ok.error());
  }
  // TurboJPEG turns CMYK and YCCK files only into CMYK pixels; the light comes after.
  const bool ink = header->colorspace == TJCS_CMYK || header->colorspace == TJCS_YCCK;
  const std::size_t count = std::size_t{header->width} * header->height;
  const std::uint64_t pixel_bytes = std::uint64_t{count} * (ink ? 4 : bytes_per_pixel(format));
  const std::uint64_t coefficient_bytes = declared ? declared->coefficient_bytes : 0;
  if (auto ok = detail::check_budget(header->width, header->height, pixel_bytes + coefficient_bytes, limits); !ok) {
    return std::unexpected(ok.error());
  }
  // libjpeg counts the scans only while it reads them, with the pixels already reserved and
  // the coefficients filling; the file is refused before either.
  if (scan_count(file, kMaxJpegScans) > kMaxJpegScans) {
    return std::unexpected(ImageError{ImageError::Kind::Decode, fmt::format("JPEG: more than {} scans", kMaxJpegScans)});
  }
  tjhandle handle = decompressor();
  Image out;
  out.width = header->width;
  out.height = header->height;
  out.format = format;
  const std::uint32_t decoded_stride = ink ? out.width * 4 : out.stride();
  out.pixels.resize(std::size_t{decoded_stride} * out.height);
  // Without STOPONWARNING a truncated file "succeeds" with grey rows at the bottom;
  // LIMITSCANS is the library's own guard against endless scans.
  if (tjDecompress2(handle, file.data(), static_cast<unsigned long>(file.size()),
                    out.pixels.data(), static_cast<int>(out.width),
                    static_cast<int>(decoded_stride), static_cast<int>(out.height),
                    ink ? TJPF_CMYK : tj_format_of(format), TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0) {
    return std::unexpected(tj_error(ImageError::Kind::Decode, handle));
  }
  if (ink) cmyk_to(format, has_adobe_marker(file), out.pixels, count);
  return out;
}

}  // namespace brelvano::image
