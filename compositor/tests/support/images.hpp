#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brelvano::compositor::testing {

// An RGBA image, rows top first.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;

  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return rgba.data() + (std::size_t{y} * width + x) * 4;
  }
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) {
    return rgba.data() + (std::size_t{y} * width + x) * 4;
  }
};

bool write_png(const std::string& path, const Image& image);

// Compares two images channel by channel within `tolerance` levels. On failure writes
// "<name>.actual.png" and "<name>.expected.png" side by side in the test output folder
// and returns a description of the first difference; empty when they match.
std::string compare_images(const std::string& name, const Image& actual, const Image& expected,
                           int tolerance);

// Where failing comparisons put their pictures.
std::string image_output_dir();

}  // namespace brelvano::compositor::testing
