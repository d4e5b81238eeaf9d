#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "brelvano/compositor/gpu_api.hpp"
#include "brelvano/compositor/target.hpp"

namespace brelvano::compositor {

// Rectangles put into an X window from a shared-memory segment (MIT-SHM), on the connection
// EGL draws with, so that they reach the server in order with its swaps. One segment, kept
// and grown as needed; it is written again only once the server is done with what was put
// from it, which the reply to a request sent after the puts tells without a wait of its own
// (it has long arrived by the next frame).
class ShmWindowPut {
 public:
  // None when the server cannot take them: no MIT-SHM, or a window whose pixels are not
  // 32-bit B, G, R(, A) words in this byte order.
  static std::unique_ptr<ShmWindowPut> create(void* x11_display, unsigned long window);
  ~ShmWindowPut();
  ShmWindowPut(const ShmWindowPut&) = delete;
  ShmWindowPut& operator=(const ShmWindowPut&) = delete;

  // `fill` writes every rectangle into the segment first; then all are put. False, with
  // nothing put, when a fill fails or the segment cannot be had; a server that cannot
  // attach this process's memory (a remote one) refuses every put from then on.
  bool put(std::span<const gpu::ScissorRect> rects, const PresentSurface::PutFill& fill);
  // Whether puts can still work.
  bool usable() const { return !broken_; }

 private:
  ShmWindowPut() = default;
  bool reserve(std::size_t bytes);
  void settle();
  void release_segment();

  void* connection_ = nullptr;  // xcb_connection_t
  std::uint32_t window_ = 0;
  std::uint32_t gc_ = 0;
  std::uint8_t depth_ = 24;
  std::uint32_t segment_ = 0;
  std::uint8_t* memory_ = nullptr;
  std::size_t size_ = 0;
  std::optional<unsigned int> pending_;  // the sequence of a request sent after the last puts
  bool broken_ = false;
};

}  // namespace brelvano::compositor
