// JPEG through TurboJPEG's tj* calls only: they catch libjpeg's longjmp internally and
// answer an error code, so no jump crosses a C++ frame of ours.
#include <turbojpeg.h>

#include <limits>
#include <memory>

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
tjhandle compressor() {
  thread_local Handle handle{tjInitCompress()};
  return handle.get();
}
tjhandle decompressor() {
  thread_local Handle handle{tjInitDecompress()};
  return handle.get();
}

int tj_format_of(PixelFormat format) {
  switch (format) {
    case PixelFormat::Bgra: return TJPF_BGRA;
    case PixelFormat::Rgba: return TJPF_RGBA;
    case PixelFormat::Rgb: return TJPF_RGB;
  }
  return TJPF_RGBA;
}

ImageError tj_error(ImageError::Kind kind, tjhandle handle) {
  return ImageError{kind, std::string("JPEG: ") + tjGetErrorStr2(handle)};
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
  return ImageSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

Result<Image> decode_jpeg(std::span<const std::uint8_t> file, PixelFormat format,
                          const DecodeLimits& limits) {
  auto header = jpeg_size(file);
  if (!header) return std::unexpected(header.error());
  if (auto ok = detail::check_limits(header->width, header->height, limits); !ok) {
    return std::unexpected(ok.error());
  }
  tjhandle handle = decompressor();
  Image out;
  out.width = header->width;
  out.height = header->height;
  out.format = format;
  out.pixels.resize(std::size_t{out.stride()} * out.height);
  // Without STOPONWARNING a truncated file "succeeds" with grey rows at the bottom.
  if (tjDecompress2(handle, file.data(), static_cast<unsigned long>(file.size()),
                    out.pixels.data(), static_cast<int>(out.width),
                    static_cast<int>(out.stride()), static_cast<int>(out.height),
                    tj_format_of(format), TJFLAG_STOPONWARNING) != 0) {
    return std::unexpected(tj_error(ImageError::Kind::Decode, handle));
  }
  return out;
}

}  // namespace brelvano::image
