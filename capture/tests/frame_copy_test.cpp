/*
 * Checks how a captured pixel buffer becomes a Frame: content_crop picks the region to keep,
 * copy_frame copies that region or the whole buffer, and frame_time_from_seconds builds the
 * timestamp. The copy tests fill a source buffer with a byte pattern that depends on position and
 * compare the result with it, so a wrong offset or stride shows up. The last two tests cover
 * PixelPool, whose buffers return to it when their last owner lets go and may outlive it.
 */
#include "brelvano/capture/frame_copy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace brelvano::capture {
namespace {

constexpr std::uint32_t W = 100;
constexpr std::uint32_t H = 60;

TEST(ContentCrop, RulesForTheContentRectangle) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* name;
    std::optional<ContentRect> rect;
    std::optional<double> scale;
    std::optional<CropRegion> expected;
  };
  // An expected nullopt means the whole buffer is used. Clamping cuts the size, not the origin: x
  // 90 with width 40 would end at 130, so the width shrinks to 10 in the 100-pixel buffer.
  // Starting at 99 leaves a single column, which is too small to be a crop. A negative origin
  // moves to 0 without shortening the rectangle, so width 50 from -5 stays 50.
  const Row rows[] = {
      {"no rectangle: whole buffer", std::nullopt, 1.0, std::nullopt},
      {"within 2 px of the buffer: whole", ContentRect{0, 0, W - 2, H - 1}, 1.0, std::nullopt},
      {"inset by 10 px: cropped", ContentRect{10, 0, W - 20, H}, 1.0, CropRegion{10, 0, W - 20, H}},
      {"scale 0: whole", ContentRect{10, 0, 20, 20}, 0.0, std::nullopt},
      {"scale NaN: whole", ContentRect{10, 0, 20, 20}, nan, std::nullopt},
      {"scale absent counts as 1", ContentRect{10, 5, 20, 20}, std::nullopt,
       CropRegion{10, 5, 20, 20}},
      {"scale 2 doubles the rectangle", ContentRect{5, 5, 20, 10}, 2.0, CropRegion{10, 10, 40, 20}},
      {"halves round away from zero", ContentRect{2.5, 0, 20.5, 10}, 1.0,
       CropRegion{3, 0, 21, 10}},
      {"clamped to the buffer", ContentRect{90, 50, 40, 40}, 1.0, CropRegion{90, 50, 10, 10}},
      {"a one-pixel crop: whole", ContentRect{99, 0, 10, 60}, 1.0, std::nullopt},
      {"negative origin becomes 0", ContentRect{-5, -5, 50, 30}, 1.0, CropRegion{0, 0, 50, 30}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(content_crop(W, H, row.rect, row.scale), row.expected) << row.name;
  }
}

std::vector<std::uint8_t> numbered_buffer(std::uint32_t bytes_per_row, std::uint32_t height) {
  std::vector<std::uint8_t> buffer(std::size_t{bytes_per_row} * height);
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    // Neighbouring bytes differ by 7 modulo 256 and the pattern repeats only after 256 bytes, so a
    // copy shifted by a few bytes or by one row cannot compare equal.
    buffer[i] = static_cast<std::uint8_t>(i * 7 + 3);
  }
  return buffer;
}

TEST(CopyFrame, WholeBufferKeepsTheRowPadding) {
  const std::uint32_t bpr = W * 4 + 16;
  const auto buffer = numbered_buffer(bpr, H);
  const auto frame = copy_frame({buffer.data(), W, H, bpr}, std::nullopt, 9, {1, 2}, false);
  EXPECT_EQ(frame.window, 9u);
  EXPECT_EQ(frame.width, W);
  EXPECT_EQ(frame.height, H);
  EXPECT_EQ(frame.stride, bpr);
  EXPECT_EQ(frame.timestamp, (FrameTime{1, 2}));
  // The comparison spans 416 * 60 bytes, so the 16 padding bytes at the end of each row must be
  // copied too.
  EXPECT_EQ(std::memcmp(frame.pixels.get(), buffer.data(), buffer.size()), 0);
}

TEST(CopyFrame, CroppedRowsArePackedTightly) {
  const std::uint32_t bpr = W * 4 + 16;
  const auto buffer = numbered_buffer(bpr, H);
  const CropRegion crop{10, 3, W - 20, H - 6};
  const auto frame = copy_frame({buffer.data(), W, H, bpr}, crop, 9, {}, false);
  EXPECT_EQ(frame.width, W - 20);
  EXPECT_EQ(frame.height, H - 6);
  EXPECT_EQ(frame.stride, (W - 20) * 4);
  for (std::uint32_t row = 0; row < crop.height; ++row) {
    // Crop column 10 begins 40 bytes into a source row and crop row 0 is source row 3, while the
    // copied rows lie 80 * 4 = 320 bytes apart.
    ASSERT_EQ(std::memcmp(frame.pixels.get() + std::size_t{row} * frame.stride,
                          buffer.data() + std::size_t{row + 3} * bpr + 40, frame.stride),
              0);
  }
}

TEST(CopyFrame, ForcingOpaqueSetsEveryAlphaAndKeepsColours) {
  const auto buffer = numbered_buffer(W * 4, H);
  for (const auto& crop : {std::optional<CropRegion>{}, std::optional{CropRegion{1, 1, 50, 20}}}) {
    const auto frame = copy_frame({buffer.data(), W, H, W * 4}, crop, 9, {}, true);
    for (std::uint32_t y = 0; y < frame.height; ++y) {
      for (std::uint32_t x = 0; x < frame.width; ++x) {
        const std::uint8_t* p = frame.pixels.get() + std::size_t{y} * frame.stride + x * 4;
        const std::uint32_t sx = x + (crop ? crop->x : 0);
        const std::uint32_t sy = y + (crop ? crop->y : 0);
        const std::uint8_t* s = buffer.data() + std::size_t{sy} * W * 4 + sx * 4;
        // The first source pixel has alpha 3 * 7 + 3 = 24, so a 255 there can only come from the
        // forcing.
        ASSERT_EQ(p[3], 255);
        ASSERT_EQ(p[0], s[0]);
        ASSERT_EQ(p[2], s[2]);
      }
    }
  }
}

TEST(FrameTime, FromSeconds) {
  EXPECT_EQ(frame_time_from_seconds(-1.0), (FrameTime{}));
  EXPECT_EQ(frame_time_from_seconds(std::numeric_limits<double>::infinity()), (FrameTime{}));
  EXPECT_EQ(frame_time_from_seconds(std::nan("")), (FrameTime{}));
  EXPECT_EQ(frame_time_from_seconds(2.5), (FrameTime{2, 500'000'000}));
  // The fraction rounds up to a full 1,000,000,000 ns and has to carry into the seconds, leaving
  // nanos below one second.
  EXPECT_EQ(frame_time_from_seconds(1.9999999999), (FrameTime{2, 0}));
  EXPECT_LT((FrameTime{1, 999}), (FrameTime{2, 0}));
  EXPECT_LT((FrameTime{2, 0}), (FrameTime{2, 1}));
}

}  // namespace
}  // namespace brelvano::capture

namespace brelvano::capture {
namespace {

TEST(PixelPool, RecyclesBuffersOnceReleasedAndDropsThemOnResize) {
  PixelPool pool(2);
  const std::uint8_t* first = nullptr;
  {
    auto a = pool.acquire(1024);
    // Only the address is kept, for comparison; the buffer goes back to the pool when a leaves
    // this scope.
    first = a.get();
  }
  auto b = pool.acquire(1024);
  EXPECT_EQ(b.get(), first) << "the released buffer comes back";
  auto c = pool.acquire(1024);
  EXPECT_NE(c.get(), b.get());
  auto d = pool.acquire(2048);  // a new size empties the pool
  b.reset();                    // an old-size buffer is freed, not kept
  auto e = pool.acquire(2048);
  EXPECT_NE(e.get(), first);
}

TEST(PixelPool, BuffersMayOutliveThePool) {
  std::shared_ptr<std::uint8_t[]> kept;
  {
    PixelPool pool;
    kept = pool.acquire(64);
    kept[0] = 1;
  }
  // The pool is gone by now, so neither reading nor releasing kept may depend on it.
  EXPECT_EQ(kept[0], 1);
}

}  // namespace
}  // namespace brelvano::capture
