#pragma once

// Turning a platform image buffer into a Frame: the content-rectangle crop, the
// single pixel copy, and timestamps.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "brelvano/capture/types.hpp"

namespace brelvano::capture {

// The window's content inside a captured buffer, in points.
struct ContentRect {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
};

// A crop in buffer pixels; always inside the buffer.
struct CropRegion {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const CropRegion&, const CropRegion&) = default;
};

// Where the content of a width x height buffer lies, or nothing when the whole
// buffer is to be copied: no rectangle, a scale that is not positive and
// finite (absent counts as 1.0), a crop of at most one pixel either way, or a
// rectangle at (0, 0) covering the buffer to within 2 pixels both ways.
std::optional<CropRegion> content_crop(std::uint32_t width, std::uint32_t height,
                                       const std::optional<ContentRect>& rect,
                                       std::optional<double> scale);

// A locked, read-only image of BGRA pixels.
struct ImageView {
  const std::uint8_t* base = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bytes_per_row = 0;
};

// A new pixel buffer of `size` bytes, not initialised.
std::shared_ptr<std::uint8_t[]> allocate_pixels(std::size_t size);

// Buffers of one stream, recycled once the render thread has let go of them:
// a fresh multi-megabyte allocation per frame costs more in page faults than
// the copy itself. Thread-safe; buffers may outlive the pool.
class PixelPool {
 public:
  explicit PixelPool(std::size_t max_free = 4);
  ~PixelPool();
  PixelPool(const PixelPool&) = delete;
  PixelPool& operator=(const PixelPool&) = delete;

  // A buffer of at least `size` bytes, not initialised.
  std::shared_ptr<std::uint8_t[]> acquire(std::size_t size);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The one copy of a frame's pixels. Without a crop the whole buffer is copied
// (row padding included, stride = bytes per row); with one, the rows of the
// crop are packed tightly (stride = crop width * 4). `force_opaque` writes
// alpha 255 into every pixel while copying, for windows without an alpha
// channel whose fourth byte is undefined.
Frame copy_frame(const ImageView& image, const std::optional<CropRegion>& crop, WindowId window,
                 FrameTime timestamp, bool force_opaque, PixelPool* pool = nullptr);

// Seconds as a frame time, to the nearest nanosecond; negative or non-finite
// values become zero.
FrameTime frame_time_from_seconds(double seconds) noexcept;

// The monotonic clock's reading as a frame time.
FrameTime monotonic_frame_time() noexcept;

}  // namespace brelvano::capture
