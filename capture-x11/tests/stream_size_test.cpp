/*
 * Checks the arithmetic behind a stream: its pixel size under the caps, the fitting of a frame
 * into a box, the time between frames and the queue depth. Both size functions apply one factor to
 * both sides, never above 1, and bring odd sides down to even.
 */
#include "brelvano/capture_x11/stream_size.hpp"

#include <gtest/gtest.h>

namespace brelvano::capture_x11 {
namespace {

capture::StreamConfig caps(std::uint32_t w, std::uint32_t h) { return {w, h, 30, 3, false}; }

TEST(StreamPixelSize, FitsTheCapsWithOneFactorAndNeverEnlarges) {
  // 1500 x 1000 at scale 2 is 3000 x 2000. The height needs the smaller factor, 1440 / 2000 =
  // 0.72, which gives 2160 x 1440.
  EXPECT_EQ(stream_pixel_size(1500, 1000, 2.0, caps(2560, 1440)), (PixelSize{2160, 1440}));
  EXPECT_EQ(stream_pixel_size(1600, 1000, 2.0, caps(2560, 1440)), (PixelSize{2304, 1440}));
  EXPECT_EQ(stream_pixel_size(1200, 800, 2.0, caps(2560, 1440)), (PixelSize{2160, 1440}));
  EXPECT_EQ(stream_pixel_size(1, 1, 2.0, caps(2560, 1440)), (PixelSize{2, 2}));
  EXPECT_EQ(stream_pixel_size(641, 480, 1.0, caps(5120, 2880)), (PixelSize{640, 480}));
  EXPECT_EQ(stream_pixel_size(1081, 1081, 1.0, caps(5120, 2880)), (PixelSize{1080, 1080}));
  // Caps of zero still give 2 x 2, the smallest even size.
  EXPECT_EQ(stream_pixel_size(300, 200, 1.0, caps(0, 0)), (PixelSize{2, 2}));
}

TEST(FitFrameSize, KeepsTheAspectInsideTheBox) {
  EXPECT_EQ(fit_frame_size({1920, 1080}, {1920, 1080}), (PixelSize{1920, 1080}));
  EXPECT_EQ(fit_frame_size({801, 601}, {3840, 2160}), (PixelSize{800, 600}));
  EXPECT_EQ(fit_frame_size({5120, 2880}, {1920, 1080}), (PixelSize{1920, 1080}));
  EXPECT_EQ(fit_frame_size({1000, 1000}, {400, 800}), (PixelSize{400, 400}));
}

TEST(StreamPacing, IntervalAndQueueDepth) {
  // A rate of 0 counts as 1 and rates above 240 count as 240. The division drops the fraction, so
  // 60 gives 16666666 ns. Queue depths are held between 3 and 8.
  EXPECT_EQ(frame_interval(0), std::chrono::seconds(1));
  EXPECT_EQ(frame_interval(60), std::chrono::nanoseconds(16'666'666));
  EXPECT_EQ(frame_interval(500), std::chrono::nanoseconds(1'000'000'000 / 240));
  for (std::uint32_t d : {0u, 1u, 2u, 3u}) {
    EXPECT_EQ(clamp_queue_depth(d), 3u);
  }
  EXPECT_EQ(clamp_queue_depth(5), 5u);
  EXPECT_EQ(clamp_queue_depth(12), 8u);
}

}  // namespace
}  // namespace brelvano::capture_x11
