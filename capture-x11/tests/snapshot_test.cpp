/*
 * Checks how a still picture is sized and encoded. snapshot_target_size fits a window into a box
 * and makes both sides even, whereas encode_snapshot scales finished pixels into a box and keeps
 * odd sides. The encoding tests feed in a plain BGRA picture and decode the result again, so they
 * check colour order as well as size.
 */
#include "brelvano/capture_x11/snapshot.hpp"

#include <gtest/gtest.h>

#include "brelvano/image/image.hpp"

namespace brelvano::capture_x11 {
namespace {

TEST(SnapshotTargetSize, FitsTheBoxRoundsUpToEvenAndNeverEnlarges) {
  struct Case {
    double w, h;
    std::uint32_t max_w, max_h;
    PixelSize expected;
  };
  // The scaled side is rounded to a whole number before it goes up to even: 1081 / 6 is about
  // 180.2, which becomes 180 and not 182. For 641 x 3 the factor is 320 / 641, so the height of
  // about 1.5 ends at 2.
  const Case cases[] = {
      {1600, 1000, 320, 320, {320, 200}},
      {213, 100, 320, 320, {214, 100}},   // odd goes up to even
      {100, 60, 320, 320, {100, 60}},     // never enlarged
      {1000, 1000, 4, 4, {16, 16}},       // limits below 16 count as 16
      {1, 1, 320, 320, {2, 2}},           // at least 2 a side
      {641, 3, 320, 320, {320, 2}},       // a side below 3 becomes 2
      {1920, 1081, 320, 320, {320, 180}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(snapshot_target_size(c.w, c.h, 1.0, c.max_w, c.max_h), c.expected) << c.w << "x" << c.h;
  }
}

std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  // Widening w first makes the whole product a size_t, so large sizes do not wrap at 32 bits.
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = b;
    px[i + 1] = g;
    px[i + 2] = r;
    px[i + 3] = 255;
  }
  return px;
}

TEST(EncodeSnapshot, JpegAndPngDecodeToTheFittedSize) {
  const auto px = solid(214, 100, 0, 0, 255);
  // Already inside the box: no even rule here, the picture keeps its size.
  auto jpeg = encode_snapshot({px.data(), px.size(), 214, 100, 214 * 4}, 320, 320, true);
  ASSERT_TRUE(jpeg) << jpeg.error().message();
  EXPECT_TRUE(jpeg->jpeg);
  // FF D8 is the marker that opens a JPEG stream.
  EXPECT_EQ(jpeg->bytes[0], 0xFF);
  EXPECT_EQ(jpeg->bytes[1], 0xD8);
  EXPECT_EQ(jpeg->width, 214u);
  auto decoded = image::decode_jpeg(jpeg->bytes, image::PixelFormat::Rgb, {});
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 214u);
  EXPECT_EQ(decoded->height, 100u);
  // The source stores blue first and the decoder is asked for RGB, so a high first byte shows that
  // the channels were swapped. JPEG is lossy, hence a bound and not 255.
  EXPECT_GT(decoded->pixels[0], 230);  // red

  // A smaller box: 214 x 100 into 107 a side is 107 x 50, odd kept.
  auto png = encode_snapshot({px.data(), px.size(), 214, 100, 214 * 4}, 107, 107, false);
  ASSERT_TRUE(png);
  EXPECT_FALSE(png->jpeg);
  EXPECT_EQ(png->width, 107u);
  EXPECT_EQ(png->height, 50u);
  auto back = image::decode_png(png->bytes, image::PixelFormat::Rgba, {});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 107u);
  // PNG is lossless and scaling a single colour leaves it as it is, so the values must match
  // exactly.
  EXPECT_EQ(back->pixels[0], 255);
  EXPECT_EQ(back->pixels[3], 255);
}

TEST(EncodeSnapshot, AShortBufferIsABadBuffer) {
  const auto px = solid(8, 8, 1, 2, 3);
  // 8 rows of 32 bytes need 256, and 255 are passed. The size must be checked before any pixel is
  // read.
  auto result = encode_snapshot({px.data(), px.size() - 1, 8, 8, 32}, 320, 320, true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "capture backend error: image encode: bad buffer");
}

}  // namespace
}  // namespace brelvano::capture_x11
