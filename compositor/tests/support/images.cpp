#include "support/images.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <png.h>

namespace brelvano::compositor::testing {

bool write_png(const std::string& path, const Image& image) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    png_write_row(png, const_cast<png_bytep>(image.at(0, y)));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  return true;
}

std::string image_output_dir() {
  const char* env = std::getenv("BRELVANO_TEST_IMAGE_DIR");
  std::filesystem::path dir = env != nullptr ? env : std::filesystem::current_path() / "images";
  std::error_code ec;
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
