#pragma once
// Progressive JPEG files of a chosen number of scans, written by libjpeg itself with a scan
// script of its own: the files every decoder must still read (up to its scan limit), and
// those it must refuse at once, however small.
#include <jpeglib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace brelvano::test_support {

// libjpeg's compression of a side × side image into memory: `configure` sets the scans (and
// anything else) after the defaults, `fill` writes each row's samples.
template <typename Configure, typename Fill>
std::vector<std::uint8_t> compress_square_jpeg(unsigned side, int components, J_COLOR_SPACE space,
                                               Configure configure, Fill fill) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = side;
  cinfo.image_height = side;
  cinfo.input_components = components;
  cinfo.in_color_space = space;
  jpeg_set_defaults(&cinfo);
  configure(cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row(std::size_t{side} * static_cast<std::size_t>(components));
  while (cinfo.next_scanline < cinfo.image_height) {
    fill(row, cinfo.next_scanline);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  jpeg_destroy_compress(&cinfo);
  return out;
}

// A grey side × side progressive JPEG of `scans` scans, 64 to 704: the DC scan and one scan
// for each of the 63 AC coefficients, each split into successive-approximation refinements
// (at most ten a coefficient, libjpeg's deepest) until the count is met.
inline std::vector<std::uint8_t> progressive_jpeg_of_scans(int scans, unsigned side = 16) {
  int refinements = std::clamp(scans, 64, 704) - 64;
  const auto take = [&] {
    const int n = std::min(refinements, 10);
    refinements -= n;
    return n;
  };
  std::vector<jpeg_scan_info> script;
  const auto add = [&](int ss, int se, int ah, int al) {
    jpeg_scan_info scan{};
    scan.comps_in_scan = 1;
    scan.component_index[0] = 0;
    scan.Ss = ss;
    scan.Se = se;
    scan.Ah = ah;
    scan.Al = al;
    script.push_back(scan);
  };
  const auto coefficient = [&](int k) {
    const int depth = take();
    add(k, k, 0, depth);
    for (int ah = depth; ah > 0; --ah) add(k, k, ah, ah - 1);
  };
  coefficient(0);
  for (int k = 1; k < 64; ++k) coefficient(k);
  return compress_square_jpeg(
      side, 1, JCS_GRAYSCALE,
      [&](jpeg_compress_struct& cinfo) {
        jpeg_set_quality(&cinfo, 95, TRUE);
        cinfo.scan_info = script.data();
        cinfo.num_scans = static_cast<int>(script.size());
      },
      [&](std::vector<std::uint8_t>& row, unsigned line) {
        for (unsigned x = 0; x < side; ++x) row[x] = static_cast<std::uint8_t>((x * 13 + line * 7) & 0xFF);
      });
}

// A colour side × side progressive JPEG with libjpeg's usual scans, its three components
// at full size (4:4:4).
inline std::vector<std::uint8_t> progressive_full_colour_jpeg(unsigned side = 16) {
  return compress_square_jpeg(
      side, 3, JCS_RGB,
      [](jpeg_compress_struct& cinfo) {
        for (int c = 0; c < 3; ++c) {
          cinfo.comp_info[c].h_samp_factor = 1;
          cinfo.comp_info[c].v_samp_factor = 1;
        }
        jpeg_simple_progression(&cinfo);
      },
      [](std::vector<std::uint8_t>& row, unsigned line) {
        for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>((i * 5 + line) & 0xFF);
      });
}

// The offset of the first start-of-frame segment of `marker` (0xC0 baseline, 0xC2
// progressive), or 0 when there is none; its sides are at +5 (height) and +7 (width).
inline std::size_t frame_offset(const std::vector<std::uint8_t>& jpeg, std::uint8_t marker) {
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) return i;
  }
  return 0;
}

// The file with the sides its frame header declares replaced.
inline std::vector<std::uint8_t> with_declared_sides(std::vector<std::uint8_t> jpeg, std::uint8_t marker,
                                                     std::uint16_t width, std::uint16_t height) {
  const std::size_t at = frame_offset(jpeg, marker);
  if (at == 0) return {};
  jpeg[at + 5] = static_cast<std::uint8_t>(height >> 8);
  jpeg[at + 6] = static_cast<std::uint8_t>(height);
  jpeg[at + 7] = static_cast<std::uint8_t>(width >> 8);
  jpeg[at + 8] = static_cast<std::uint8_t>(width);
  return jpeg;
}

}  // namespace brelvano::test_support
