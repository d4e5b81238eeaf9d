#pragma once
// PNG files for the theme-image tests, written with libpng's own writer so that every
// colour type, depth and interlacing the decoder meets can be made; and IHDR-only files
// that declare whatever sides a test needs.
#include <png.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace brelvano::app::testing {

struct PngFixture {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  int color_type = PNG_COLOR_TYPE_RGB;
  int depth = 8;
  bool interlaced = false;
  // Palette files: entry 0 is (10, 20, 30), entry 1 (200, 100, 50); with `trns`, entry
  // 0 is fully transparent.
  bool trns = false;
  int level = 1;  // deflate level: fixtures are large and their size does not matter
  // Fills row y (already sized to the row's bytes); every byte 200 when not set.
  std::function<void(std::uint32_t y, std::vector<std::uint8_t>& row)> fill = nullptr;
};

inline int png_channels(int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    default: return 4;
  }
}

inline std::vector<std::uint8_t> make_png(const PngFixture& f) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_compression_level(png, f.level);
  png_set_IHDR(png, info, f.width, f.height, f.depth, f.color_type,
               f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (f.color_type == PNG_COLOR_TYPE_PALETTE) {
    png_color palette[2] = {{10, 20, 30}, {200, 100, 50}};
    png_set_PLTE(png, info, palette, 2);
    if (f.trns) {
      png_byte alpha[1] = {0};
      png_set_tRNS(png, info, alpha, 1, nullptr);
    }
  }
  png_write_info(png, info);
  if (f.depth == 16) png_set_swap(png);  // rows are given in the machine's order
  const std::size_t row_bytes = (std::size_t{f.width} * png_channels(f.color_type) * f.depth + 7) / 8;
  std::vector<std::vector<std::uint8_t>> rows(f.height, std::vector<std::uint8_t>(row_bytes, 200));
  if (f.fill) {
    for (std::uint32_t y = 0; y < f.height; ++y) f.fill(y, rows[y]);
  }
  std::vector<png_bytep> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

inline std::uint32_t png_crc(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

// Appends a chunk: length, type, data, and the CRC of type and data.
inline void append_png_chunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::vector<std::uint8_t>& data) {
  const auto be32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  be32(static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  be32(png_crc(out.data() + start, out.size() - start));
}

// The signature and an IHDR chunk (with its CRC) declaring `width` × `height`, 8-bit
// RGBA, and nothing after it: a file a decoder must refuse from its header alone.
inline std::vector<std::uint8_t> png_header_only(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out = {137, 80, 78, 71, 13, 10, 26, 10};
  std::vector<std::uint8_t> ihdr;
  for (const std::uint32_t side : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(static_cast<std::uint8_t>(side >> shift));
  }
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  append_png_chunk(out, "IHDR", ihdr);
  return out;
}

// That header, then one IDAT chunk of a 12-byte zlib stream (a stored block of a single
// filter byte) and IEND: 69 bytes, a whole file that holds far less than it claims.
inline std::vector<std::uint8_t> png_claiming_without_data(std::uint32_t width, std::uint32_t height) {
  auto out = png_header_only(width, height);
  append_png_chunk(out, "IDAT", {0x78, 0x01, 0x01, 0x01, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0x01, 0x00, 0x01});
  append_png_chunk(out, "IEND", {});
  return out;
}

}  // namespace brelvano::app::testing
