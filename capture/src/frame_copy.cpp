/*
 * Copies a captured image into a buffer of its own and wraps it as a Frame, so the frame does not
 * depend on the memory the image was read from. content_crop turns a scaled content rectangle into
 * a pixel region, or none for the whole image; copy_frame takes such a region, gets a buffer from
 * a PixelPool or the heap, and copies the rows, forcing alpha to 255 when asked. When the last
 * holder of a pooled buffer lets go, it returns to state the pool shares with its buffers under a
 * mutex. The time functions produce FrameTime values of the kind a frame is stamped with.
 */
#include "brelvano/capture/frame_copy.hpp"

#include <time.h>

#include <algorithm>
#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "brelvano/core/numeric.hpp"

namespace brelvano::capture {
namespace {

// Nearest integer, halves away from zero; negative values become 0.
std::uint32_t round_pixels(double value) noexcept {
  return core::saturating_cast<std::uint32_t>(std::round(value));
}

static_assert(std::endian::native == std::endian::little, "BGRA words assume little-endian");

void copy_row_opaque(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t pixels) noexcept {
  // One pass: load, set the alpha bytes, store. The frame is read later by the
  // render thread, not now, so large runs bypass the cache on the way out
  // (non-temporal stores), which also saves reading the destination in first.
  std::uint32_t i = 0;
#if defined(__SSE2__)
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
  const bool stream = pixels >= 16384;
  // Both vector stores below need a 16-byte aligned destination, so single pixels are copied until
  // dst reaches one: an address ending in 8 takes two. The source may stay unaligned.
  while (i < pixels && (reinterpret_cast<std::uintptr_t>(dst + std::size_t{i} * 4) & 15) != 0) {
    std::uint32_t word;
    std::memcpy(&word, src + std::size_t{i} * 4, 4);
    word |= 0xff000000u;
    std::memcpy(dst + std::size_t{i} * 4, &word, 4);
    ++i;
  }
  for (; i + 4 <= pixels; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + std::size_t{i} * 4));
    auto* out = reinterpret_cast<__m128i*>(dst + std::size_t{i} * 4);
    if (stream) {
      _mm_stream_si128(out, _mm_or_si128(v, alpha));
    } else {
      _mm_store_si128(out, _mm_or_si128(v, alpha));
    }
  }
  // Non-temporal stores are weakly ordered; the fence completes them before the buffer can be
  // handed to another thread.
  if (stream) {
    _mm_sfence();
  }
#endif
  for (; i < pixels; ++i) {
    std::uint32_t word;
    std::memcpy(&word, src + std::size_t{i} * 4, 4);
    word |= 0xff000000u;  // BGRA in memory: alpha is the high byte on little-endian
    std::memcpy(dst + std::size_t{i} * 4, &word, 4);
  }
}

}  // namespace

// None means "use the whole image", which covers a missing rectangle, an unusable scale and a
// degenerate result as well as a crop not worth making.
std::optional<CropRegion> content_crop(std::uint32_t width, std::uint32_t height,
                                       const std::optional<ContentRect>& rect,
                                       std::optional<double> scale) {
  if (!rect) {
    return std::nullopt;
  }
  const double s = scale.value_or(1.0);
  if (!std::isfinite(s) || s <= 0.0) {
    return std::nullopt;
  }
  const std::uint32_t x = round_pixels(rect->x * s);
  const std::uint32_t y = round_pixels(rect->y * s);
  const std::uint32_t w = round_pixels(rect->width * s);
  const std::uint32_t h = round_pixels(rect->height * s);
  // Clamping the origin first keeps the subtractions below from wrapping. With width 100, x 90 and
  // w 30, crop_w becomes 10; with x 120, x0 is 100 and crop_w 0, so there is no crop.
  const std::uint32_t x0 = std::min(x, width);
  const std::uint32_t y0 = std::min(y, height);
  const std::uint32_t crop_w = std::min(w, width - x0);
  const std::uint32_t crop_h = std::min(h, height - y0);
  if (crop_w <= 1 || crop_h <= 1) {
    return std::nullopt;
  }
  // Up to two pixels missing at the right or bottom count as rounding: 1919 x 1080 out of 1920 x
  // 1080 keeps the full image.
  if (x0 == 0 && y0 == 0 && width - crop_w <= 2 && height - crop_h <= 2) {
    return std::nullopt;
  }
  return CropRegion{x0, y0, crop_w, crop_h};
}

std::shared_ptr<std::uint8_t[]> allocate_pixels(std::size_t size) {
  // Not zeroed: every byte is written by the copy that follows.
  return std::make_shared_for_overwrite<std::uint8_t[]>(size);
}

// Held by shared_ptr so that buffer deleters can refer to it weakly. The free list owns plain
// unique_ptrs, so clearing it under the mutex never runs the deleter that locks the same mutex.
struct PixelPool::Shared {
  std::mutex mutex;
  std::size_t size = 0;  // the size of the buffers kept
  std::size_t max_free = 4;
  std::vector<std::unique_ptr<std::uint8_t[]>> free;
};

PixelPool::PixelPool(std::size_t max_free) : shared_(std::make_shared<Shared>()) {
  shared_->max_free = max_free;
}

PixelPool::~PixelPool() = default;

// Reuses a free buffer of exactly this size, otherwise allocates one after the lock is let go.
// Contents are undefined, or an old frame's, so the caller must write every byte.
std::shared_ptr<std::uint8_t[]> PixelPool::acquire(std::size_t size) {
  std::unique_ptr<std::uint8_t[]> buffer;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->size != size) {
      shared_->free.clear();  // the window changed size: the old buffers are no use
      shared_->size = size;
    } else if (!shared_->free.empty()) {
      buffer = std::move(shared_->free.back());
      shared_->free.pop_back();
    }
  }
  if (!buffer) {
    buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  }
  // A weak reference lets frames outlive the pool: once it is gone, the deleter simply frees the
  // buffer.
  std::weak_ptr<Shared> weak = shared_;
  return std::shared_ptr<std::uint8_t[]>(buffer.release(), [weak, size](std::uint8_t* p) {
    std::unique_ptr<std::uint8_t[]> owned(p);
    if (auto pool = weak.lock()) {
      std::lock_guard lock(pool->mutex);
      // A buffer from before a size change, or one beyond max_free, is not kept; `owned` then
      // frees it after the lock is released.
      if (pool->size == size && pool->free.size() < pool->max_free) {
        pool->free.push_back(std::move(owned));
      }
    }
  });
}

// An uncropped frame keeps the image's stride, padding included, while a cropped one is packed to
// width * 4. The crop must lie inside the image, as content_crop ensures when given the same
// dimensions. Damage stays unset, meaning possibly changed everywhere.
Frame copy_frame(const ImageView& image, const std::optional<CropRegion>& crop, WindowId window,
                 FrameTime timestamp, bool force_opaque, PixelPool* pool) {
  auto allocate = [pool](std::size_t size) {
    return pool != nullptr ? pool->acquire(size) : allocate_pixels(size);
  };
  Frame frame;
  frame.window = window;
  frame.timestamp = timestamp;
  if (!crop) {
    const std::size_t size = std::size_t{image.bytes_per_row} * image.height;
    auto pixels = allocate(size);
    if (!force_opaque) {
      std::memcpy(pixels.get(), image.base, size);
    } else if (image.bytes_per_row == image.width * 4) {
      copy_row_opaque(pixels.get(), image.base, image.width * image.height);
    } else {
      for (std::uint32_t row = 0; row < image.height; ++row) {
        const std::size_t offset = std::size_t{row} * image.bytes_per_row;
        copy_row_opaque(pixels.get() + offset, image.base + offset, image.width);
        const std::size_t used = std::size_t{image.width} * 4;
        // Row padding is copied unchanged, since the buffer arrives uninitialised or recycled.
        if (image.bytes_per_row > used) {
          std::memcpy(pixels.get() + offset + used, image.base + offset + used,
                      image.bytes_per_row - used);
        }
      }
    }
    frame.width = image.width;
    frame.height = image.height;
    frame.stride = image.bytes_per_row;
    frame.pixels = std::move(pixels);
    return frame;
  }
  const std::size_t row_bytes = std::size_t{crop->width} * 4;
  auto pixels = allocate(row_bytes * crop->height);
  for (std::uint32_t row = 0; row < crop->height; ++row) {
    // For a crop at x 10, y 5 and 8192 bytes per row, the first row starts at 5 * 8192 + 40 =
    // 41000.
    const std::uint8_t* src =
        image.base + std::size_t{crop->y + row} * image.bytes_per_row + std::size_t{crop->x} * 4;
    std::uint8_t* dst = pixels.get() + row_bytes * row;
    if (force_opaque) {
      copy_row_opaque(dst, src, crop->width);
    } else {
      std::memcpy(dst, src, row_bytes);
    }
  }
  frame.width = crop->width;
  frame.height = crop->height;
  frame.stride = static_cast<std::uint32_t>(row_bytes);
  frame.pixels = std::move(pixels);
  return frame;
}

FrameTime frame_time_from_seconds(double seconds) noexcept {
  if (!std::isfinite(seconds) || seconds <= 0.0) {
    return {};
  }
  const double whole = std::floor(seconds);
  auto secs = core::saturating_cast<std::uint64_t>(whole);
  auto nanos = core::saturating_cast<std::uint32_t>(std::round((seconds - whole) * 1e9));
  // Rounding can reach a full second: 1.9999999999 gives 1 s and 1000000000 ns, carried here to 2
  // s and 0 ns.
  if (nanos >= 1'000'000'000u) {
    secs += 1;
    nanos -= 1'000'000'000u;
  }
  return {secs, nanos};
}

// The monotonic clock does not jump when the wall clock is set, which matters because StreamSink
// refuses frames older than the last delivered one.
FrameTime monotonic_frame_time() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return {static_cast<std::uint64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

}  // namespace brelvano::capture
