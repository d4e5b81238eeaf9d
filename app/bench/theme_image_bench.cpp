// Importing theme images, each against the plain decode of the same bytes measured in the
// same run: the largest PNG (8192 x 8192 RGBA), a JPEG just under the 20 MB limit, and the
// refusal of a header that declares 100000 x 100000. Reports the time ratio to the anchor
// and the peak resident memory of one import (the kernel's high-water mark, reset before).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "runtime/canvas/theme_image_import.hpp"
#include "support/png_fixtures.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace brelvano::app;
namespace image = brelvano::image;

double seconds_of(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The high-water mark of resident memory, in MiB, since the last reset.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

const std::vector<std::uint8_t>& largest_png() {
  static const std::vector<std::uint8_t> bytes = testing::make_png(
      {.width = 8192, .height = 8192, .color_type = PNG_COLOR_TYPE_RGBA, .fill = [](std::uint32_t y, auto& row) {
         for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>((i * 31 + y * 7) ^ (i >> 5));
       }});
  return bytes;
}

// Noise at quality 100, as tall as keeps the file under 20 MiB.
const std::vector<std::uint8_t>& largest_jpeg() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::mt19937 random(7);
    std::uint32_t height = 4096;
    std::vector<std::uint8_t> jpeg;
    for (int attempt = 0; attempt < 6; ++attempt) {
      const std::uint32_t width = 8192;
      std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
      for (auto& v : rgb) v = static_cast<std::uint8_t>(random() >> 13);
      jpeg = image::encode_jpeg({rgb.data(), rgb.size(), width, height, width * 3, image::PixelFormat::Rgb}, 100).value();
      if (jpeg.size() <= kMaxThemeImageImportBytes && jpeg.size() > kMaxThemeImageImportBytes * 9 / 10) break;
      height = std::min<std::uint32_t>(8192, static_cast<std::uint32_t>(height * 0.97 * kMaxThemeImageImportBytes / jpeg.size()));
    }
    return jpeg;
  }();
  return bytes;
}

void import_against(benchmark::State& bench, const std::vector<std::uint8_t>& bytes, ThemeImageFormat format,
                    double anchor_seconds) {
  testing::TempFolder folder;
  std::size_t n = 0;
  double total = 0;
  double peak = 0;
  for (auto _ : bench) {
    // Each round in a fresh folder, so that every round writes its file.
    const auto themes = folder.path() / std::to_string(n++);
    reset_peak_rss();
    total += seconds_of([&] {
      auto imported = import_theme_image_bytes(bytes, themes, ThemeImageKind::Background);
      if (!imported) bench.SkipWithError(imported.error().text().c_str());
      benchmark::DoNotOptimize(imported);
    });
    peak = std::max(peak, peak_rss_mib());
    std::filesystem::remove_all(themes);
  }
  (void)format;
  bench.counters["anchor_decode_ms"] = anchor_seconds * 1000.0;
  bench.counters["ratio_to_decode"] = n > 0 ? (total / static_cast<double>(n)) / anchor_seconds : 0;
  bench.counters["peak_rss_mib"] = peak;
  bench.counters["file_mib"] = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
}

double decode_seconds(const std::vector<std::uint8_t>& bytes, ThemeImageFormat format) {
  const image::DecodeLimits limits;
  double best = 1e9;
  for (int i = 0; i < 2; ++i) {
    best = std::min(best, seconds_of([&] {
      auto decoded = format == ThemeImageFormat::Png ? image::decode_png(bytes, image::PixelFormat::Rgba, limits)
                                                     : image::decode_jpeg(bytes, image::PixelFormat::Rgb, limits);
      benchmark::DoNotOptimize(decoded);
    }));
  }
  return best;
}

void BM_ImportLargestPng(benchmark::State& bench) {
  const auto& bytes = largest_png();
  import_against(bench, bytes, ThemeImageFormat::Png, decode_seconds(bytes, ThemeImageFormat::Png));
}
BENCHMARK(BM_ImportLargestPng)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ImportTwentyMegabyteJpeg(benchmark::State& bench) {
  const auto& bytes = largest_jpeg();
  import_against(bench, bytes, ThemeImageFormat::Jpeg, decode_seconds(bytes, ThemeImageFormat::Jpeg));
}
BENCHMARK(BM_ImportTwentyMegabyteJpeg)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The refusal of a picture too large costs its header, against the decode of the largest
// accepted PNG.
void BM_RefuseOversizedHeader(benchmark::State& bench) {
  const double anchor = decode_seconds(largest_png(), ThemeImageFormat::Png);
  const auto header = testing::png_header_only(100000, 100000);
  testing::TempFolder folder;
  std::size_t n = 0;
  double total = 0;
  reset_peak_rss();
  const double before = peak_rss_mib();
  for (auto _ : bench) {
    total += seconds_of([&] {
      auto refused = import_theme_image_bytes(header, folder.path() / "themes", ThemeImageKind::Background);
      benchmark::DoNotOptimize(refused);
    });
    ++n;
  }
  bench.counters["anchor_decode_ms"] = anchor * 1000.0;
  bench.counters["ratio_to_decode"] = n > 0 ? (total / static_cast<double>(n)) / anchor : 0;
  bench.counters["peak_rss_growth_mib"] = peak_rss_mib() - before;
}
BENCHMARK(BM_RefuseOversizedHeader);

}  // namespace
