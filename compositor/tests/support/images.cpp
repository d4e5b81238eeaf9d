/*
 * Compares a rendered image with its expected one for golden tests and keeps both as PNG files
 * when they differ. compare_images gathers the differences in one text, asks image_output_dir for
 * a folder and hands both pictures to write_png; a match touches no files.
 */
#include "support/images.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "brelvano/image/image.hpp"

namespace brelvano::compositor::testing {

bool write_png(const std::string& path, const Image& image) {
  // The view only borrows the pixels of `image`, which outlives the call.
  const brelvano::image::ImageView view{image.rgba.data(), image.rgba.size(), image.width, image.height,
                              image.width * 4, brelvano::image::PixelFormat::Rgba};
  auto png = brelvano::image::encode_png(view);
  if (!png) return false;
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  // A folder that does not exist or a failed write shows up here as false, not as an exception.
  return static_cast<bool>(file);
}

std::string image_output_dir() {
  const char* env = std::getenv("BRELVANO_TEST_IMAGE_DIR");
  std::filesystem::path dir = env != nullptr ? env : std::filesystem::current_path() / "images";
  std::error_code ec;
  // The error_code overload keeps an uncreatable folder from throwing, so the comparison's text
  // still reaches the test.
  std::filesystem::create_directories(dir, ec);
  return dir.string();
}

std::string compare_images(const std::string& name, const Image& actual, const Image& expected,
                           int tolerance) {
  std::ostringstream why;
  if (actual.width != expected.width || actual.height != expected.height) {
    why << "size " << actual.width << "x" << actual.height << " != " << expected.width << "x"
        << expected.height;
  } else {
    std::size_t bad = 0;
    for (std::uint32_t y = 0; y < actual.height; ++y) {
      for (std::uint32_t x = 0; x < actual.width; ++x) {
        for (int c = 0; c < 4; ++c) {
          int a = actual.at(x, y)[c];
          int e = expected.at(x, y)[c];
          // A difference equal to `tolerance` passes: with 2, 100 against 102 matches and 103 does
          // not.
          if (std::abs(a - e) > tolerance) {
            if (bad == 0) {
              why << "first difference at (" << x << ", " << y << ") channel " << c << ": "
                  << a << " != " << e;
            }
            ++bad;
          }
        }
      }
    }
    if (bad == 0) return {};
    why << "; " << bad << " channels differ";
  }
  const std::string dir = image_output_dir();
  write_png(dir + "/" + name + ".actual.png", actual);
  write_png(dir + "/" + name + ".expected.png", expected);
  why << " (pictures in " << dir << "/" << name << ".{actual,expected}.png)";
  return why.str();
}

}  // namespace brelvano::compositor::testing
