#pragma once

#include <cstdint>
#include <vector>

#include "brelvano/compositor/textures.hpp"

namespace brelvano::compositor::testing {

// BGRA bytes of a frame, rows top first, tightly packed.
struct Bgra {
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> bytes;
  void set(std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* p = bytes.data() + (std::size_t{y} * w + x) * 4;
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = 255;
  }
  FrameView view() const { return {w, h, w * 4, bytes}; }
};

// An opaque frame of one colour.
inline Bgra solid_frame(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                        std::uint8_t b) {
  Bgra f{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) f.set(x, y, r, g, b);
  return f;
}

}  // namespace brelvano::compositor::testing
