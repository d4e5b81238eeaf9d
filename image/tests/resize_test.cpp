/*
 * Checks resize_area on small pictures whose averages can be worked out by hand, then on one large
 * ramp where the overall mean is compared. Two helpers build rows and wrap byte vectors as views,
 * and each test reads the output bytes directly. Together they cover partial pixels, row padding,
 * both alpha modes, three-channel input and empty targets.
 */
#include <gtest/gtest.h>

#include <vector>

#include "brelvano/image/image.hpp"

namespace brelvano::image {
namespace {

// The view borrows the vector's memory, so `bytes` must be a named vector that outlives the view
// and must not grow meanwhile. The size passed is the whole vector, padding included.
ImageView view_of(const std::vector<std::uint8_t>& bytes, std::uint32_t w, std::uint32_t h,
                  std::uint32_t stride, PixelFormat format = PixelFormat::Bgra) {
  return ImageView{bytes.data(), bytes.size(), w, h, stride, format};
}

// One-row pictures whose first channel is `values`, alpha 255.
std::vector<std::uint8_t> row_of(const std::vector<std::uint8_t>& values) {
  std::vector<std::uint8_t> bytes;
  for (std::uint8_t v : values) bytes.insert(bytes.end(), {v, v, v, 255});
  return bytes;
}

TEST(ResizeArea, EachOutputPixelIsTheMeanOfTheAreaItCovers) {
  struct Case {
    std::vector<std::uint8_t> source;
    std::uint32_t width;
    std::vector<std::uint8_t> expected;
  };
  // Expected values follow from the area each output pixel covers. For three pixels into two, each
  // output covers 1.5: the first takes all of pixel 0 and half of pixel 1, (0 + 90 x 0.5) / 1.5 =
  // 30.
  const Case cases[] = {
      {{0, 255}, 1, {128}},                    // 127.5 rounds up
      {{0, 90, 180}, 2, {30, 150}},            // thirds: (0 + 45) / 1.5, (45 + 180) / 1.5
      {{10, 20, 30, 40}, 2, {15, 35}},         // whole pairs
      {{10, 20, 30, 40, 50, 60}, 3, {15, 35, 55}},
      {{200}, 3, {200, 200, 200}},             // enlarging keeps a flat colour
      {{0, 100, 200}, 3, {0, 100, 200}},       // same size copies
  };
  for (const Case& c : cases) {
    const auto bytes = row_of(c.source);
    // Height stays 1, so the vertical weight is 1 and the result depends on the horizontal scaling
    // alone. The stride is the whole buffer, as there is one row.
    auto out = resize_area(view_of(bytes, static_cast<std::uint32_t>(c.source.size()), 1,
                                   static_cast<std::uint32_t>(bytes.size())),
                           c.width, 1, Alpha::Premultiplied);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->pixels.size(), std::size_t{c.width} * 4);
    for (std::uint32_t x = 0; x < c.width; ++x) {
      EXPECT_EQ(out->pixels[x * 4], c.expected[x]) << "pixel " << x << " of case width " << c.width;
      EXPECT_EQ(out->pixels[x * 4 + 3], 255);
    }
  }
}

TEST(ResizeArea, ReadsOnlyThePixelsOfAStridedBuffer) {
  // 4 x 4 black, each row padded with 16 white bytes that must never show.
  const std::uint32_t stride = 4 * 4 + 16;
  // Everything starts white, and the loop then blackens the colour bytes of the pixels, leaving
  // the padding at 255.
  std::vector<std::uint8_t> bytes(stride * 4, 255);
  for (std::uint32_t y = 0; y < 4; ++y) {
    // x counts bytes here, not pixels: 16 bytes are four pixels, and every fourth byte is alpha.
    for (std::uint32_t x = 0; x < 16; ++x) bytes[y * stride + x] = (x % 4 == 3) ? 255 : 0;
  }
  auto out = resize_area(view_of(bytes, 4, 4, stride), 2, 2, Alpha::Premultiplied);
  ASSERT_TRUE(out);
  for (std::size_t i = 0; i < out->pixels.size(); ++i) {
    EXPECT_EQ(out->pixels[i], i % 4 == 3 ? 255 : 0) << i;
  }
  // The output is packed, two pixels of four bytes, whatever padding the source had.
  EXPECT_EQ(out->stride(), 8u);
}

TEST(ResizeArea, ColumnsAndRowsAverageIndependently) {
  // A 4 x 4 picture of 2 x 2 blocks: 0, 100 over 200, 40 (first channel).
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      const std::uint8_t v = y < 2 ? (x < 2 ? 0 : 100) : (x < 2 ? 200 : 40);
      bytes.insert(bytes.end(), {v, 0, 0, 255});
    }
  }
  // Halving both sides lines each output pixel up with one flat block, so no values mix. Offsets
  // 0, 4, 8 and 12 are the first channels of the four pixels, row by row.
  auto out = resize_area(view_of(bytes, 4, 4, 16), 2, 2, Alpha::Premultiplied);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->pixels[0], 0);
  EXPECT_EQ(out->pixels[4], 100);
  EXPECT_EQ(out->pixels[8], 200);
  EXPECT_EQ(out->pixels[12], 40);
  auto one = resize_area(view_of(bytes, 4, 4, 16), 1, 1, Alpha::Premultiplied);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->pixels[0], 85);  // (0 + 100 + 200 + 40) / 4
}

TEST(ResizeArea, StraightAlphaKeepsTransparentColourOut) {
  // Opaque red next to transparent green, RGBA.
  const std::vector<std::uint8_t> bytes{255, 0, 0, 255, 0, 255, 0, 0};
  // Red is weighted by alpha: 0.5 x 255 x 255 = 32512.5, divided by the mean alpha 127.5, gives
  // 255 again. Green has alpha 0 and adds nothing. Alpha itself rounds from 127.5 to 128.
  auto straight = resize_area(view_of(bytes, 2, 1, 8, PixelFormat::Rgba), 1, 1, Alpha::Straight);
  ASSERT_TRUE(straight);
  EXPECT_EQ(straight->format, PixelFormat::Rgba);
  EXPECT_EQ(straight->pixels, (std::vector<std::uint8_t>{255, 0, 0, 128}));
  // Taken as premultiplied, the same bytes average channel by channel.
  auto premultiplied =
      resize_area(view_of(bytes, 2, 1, 8, PixelFormat::Rgba), 1, 1, Alpha::Premultiplied);
  ASSERT_TRUE(premultiplied);
  EXPECT_EQ(premultiplied->pixels, (std::vector<std::uint8_t>{128, 128, 0, 128}));
  // Fully transparent stays black and transparent.
  const std::vector<std::uint8_t> clear(16, 0);
  // The summed alpha is 0, so this covers the case where the colours cannot be divided by it.
  auto none = resize_area(view_of(clear, 2, 2, 8, PixelFormat::Rgba), 1, 1, Alpha::Straight);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->pixels, (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST(ResizeArea, ABigShrinkKeepsTheMean) {
  // 1999 x 1001 of a diagonal ramp into 320 x 160: the mean stays within a level.
  const std::uint32_t w = 1999, h = 1001;
  std::vector<std::uint8_t> bytes(std::size_t{w} * h * 4);
  double sum = 0;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto v = static_cast<std::uint8_t>((x + y) % 256);
      std::uint8_t* px = bytes.data() + (std::size_t{y} * w + x) * 4;
      px[0] = px[1] = px[2] = v;
      px[3] = 255;
      sum += v;
    }
  }
  // The ratios, about 6.25 each way, are not whole, so source pixels on a boundary are split
  // between neighbours. If their shares were lost or counted twice, the mean would drift.
  auto out = resize_area(view_of(bytes, w, h, w * 4), 320, 160, Alpha::Premultiplied);
  ASSERT_TRUE(out);
  double out_sum = 0;
  for (std::size_t i = 0; i < out->pixels.size(); i += 4) out_sum += out->pixels[i];
  EXPECT_NEAR(out_sum / (320.0 * 160.0), sum / (double(w) * h), 1.0);
}

TEST(ResizeArea, ThreeChannelPicturesAreOpaqueAndKeepTheirFormat) {
  // 2 x 2 of red, green, blue and white into one pixel: the plain mean.
  const std::vector<std::uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  // Three-byte pixels count as alpha 255, so both modes must agree. Each channel is 255 in two of
  // the four pixels, which averages to 127.5; the tolerance accepts rounding either way.
  for (Alpha alpha : {Alpha::Straight, Alpha::Premultiplied}) {
    auto one = resize_area(view_of(rgb, 2, 2, 6, PixelFormat::Rgb), 1, 1, alpha);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->format, PixelFormat::Rgb);
    ASSERT_EQ(one->pixels.size(), 3u);
    for (std::uint8_t v : one->pixels) EXPECT_NEAR(v, 128, 1);
  }
  // Enlarges by different factors, 2 to 4 across and 2 to 3 down. The first output pixel lies
  // wholly inside the red source pixel, so its first byte stays 255.
  auto wide = resize_area(view_of(rgb, 2, 2, 6, PixelFormat::Rgb), 4, 3, Alpha::Straight);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->pixels.size(), 4u * 3u * 3u);
  EXPECT_EQ(wide->pixels[0], 255);
}

TEST(ResizeArea, RefusesEmptyTargets) {
  const std::vector<std::uint8_t> bgra(16, 0);
  // The source view is valid, so the zero side alone causes the refusal. It has to be caught
  // before the scale is computed, which divides by the target size.
  EXPECT_FALSE(resize_area(view_of(bgra, 2, 2, 8), 0, 1, Alpha::Straight));
  EXPECT_FALSE(resize_area(view_of(bgra, 2, 2, 8), 1, 0, Alpha::Straight));
}

}  // namespace
}  // namespace brelvano::image
