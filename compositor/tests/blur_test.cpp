/*
 * Checks the blur's arithmetic and its order of work against a fake GPU that records blur stages
 * and buffer writes. Some tests call the free functions for factor, pair size and clipped region;
 * those that run jobs call begin_frame with the job count, then run_batch, and read the recorded
 * stages, slots and textures back. Each job that runs takes six stages and six uniform slots in a
 * row, which the expected counts follow from.
 */
#include <gtest/gtest.h>

#include "brelvano/compositor/blur.hpp"
#include "support/fake_gpu.hpp"

namespace brelvano::compositor {
namespace {

TEST(BlurTest, FactorAndTaps) {
  EXPECT_EQ(blur_factor(1.0f), (BlurFactor{16, 8}));
  EXPECT_EQ(blur_factor(1.5f), (BlurFactor{24, 12}));
  // Inputs below 1, even negative ones, give the same result as 1, while 1.5 scales both numbers:
  // 16 to 24 and 8 to 12.
  EXPECT_EQ(blur_factor(0.5f), (BlurFactor{16, 8}));
  EXPECT_EQ(blur_factor(-3.0f), (BlurFactor{16, 8}));
  // 1920 / 16 is 120 and 1080 / 16 is 67.5, rounded up to 68; each side then has two texels more.
  EXPECT_EQ(blur_pair_size(1920, 1080, 16), (gpu::TextureSize{122, 70}));
}

TEST(BlurTest, UniformSlotsGrowOnlyPastSixPerJob) {
  testing::FakeGpu fake;
  BlurResources blur(fake);
  blur.begin_frame(16);
  EXPECT_EQ(blur.capacity(), 96u);
  blur.begin_frame(17);
  EXPECT_EQ(blur.capacity(), 128u);
  blur.begin_frame(1);
  EXPECT_EQ(blur.capacity(), 128u);
}

TEST(BlurTest, RegionIsClippedAndTinyJobsSkipped) {
  const gpu::TextureSize pair = blur_pair_size(1920, 1080, 16);
  // The job spans x 100 to 500 and its clip starts at 300, which leaves 300 to 500. Divided by 16
  // that is 18.75 to 31.25, widened outward to 18 and 32.
  BlurJob job{0, {100, 100, 400, 300}, {300, 0, 1000, 1000}, 0};
  auto r = blur_region(job, 1920, 1080, 16, pair);
  ASSERT_TRUE(r);
  EXPECT_FLOAT_EQ(r->x0, 300);
  EXPECT_FLOAT_EQ(r->x1, 500);
  EXPECT_FLOAT_EQ(r->l0x, 18);
  EXPECT_FLOAT_EQ(r->l1x, 32);
  BlurJob tiny{0, {10, 10, 0.4f, 10}, {0, 0, 100, 100}, 0};
  EXPECT_FALSE(blur_region(tiny, 1920, 1080, 16, pair));
  BlurJob outside{0, {3000, 10, 100, 10}, {0, 0, 4000, 100}, 0};
  EXPECT_FALSE(blur_region(outside, 1920, 1080, 16, pair));
}

TEST(BlurTest, SixStagesPerRunningJob) {
  testing::FakeGpu fake;
  BlurResources blur(fake);
  // The middle job is 0.1 pixels wide and is skipped; it must take no slots either, so the other
  // two fill 0 to 11.
  const std::vector<BlurJob> jobs = {{0, {0, 0, 100, 100}, {0, 0, 100, 100}, 0},
                                     {0, {0, 0, 0.1f, 100}, {0, 0, 100, 100}, 0},
                                     {0, {50, 50, 100, 100}, {0, 0, 1920, 1080}, 8}};
  blur.begin_frame(jobs.size());
  blur.run_batch(jobs, 7, 1920, 1080, blur_factor(1.0f));
  ASSERT_EQ(fake.blurs.size(), 12u);
  EXPECT_EQ(fake.blurs[0].stage, gpu::BlurStage::Down);
  EXPECT_EQ(fake.blurs[0].source, 7u);
  EXPECT_EQ(fake.blurs[5].stage, gpu::BlurStage::Composite);
  EXPECT_EQ(fake.blurs[5].target, 7u);
  EXPECT_EQ(fake.blurs[11].slot, 11u);
  EXPECT_EQ(blur.used(), 12u);
  EXPECT_EQ(fake.buffer_writes.back(), 12u * 256u);
}

TEST(BlurTest, DisjointJobsRunStageByStageAndOverlappingOnesInTurn) {
  testing::FakeGpu fake;
  BlurResources blur(fake);
  const Rect all{0, 0, 1920, 1080};
  // Two jobs far apart, then one that overlaps the second.
  const std::vector<BlurJob> jobs = {{0, {100, 100, 200, 100}, all, 0},
                                     {0, {900, 100, 200, 100}, all, 0},
                                     {0, {1000, 150, 200, 100}, all, 0}};
  blur.begin_frame(jobs.size());
  blur.run_batch(jobs, 7, 1920, 1080, blur_factor(1.0f));
  ASSERT_EQ(fake.blurs.size(), 18u);
  // The pair: each stage for both jobs before the next stage.
  for (std::uint32_t s = 0; s < 6; ++s) {
    // Slots are numbered by job although the draws alternate: draws 0 and 1 use slots 0 and 6,
    // draws 2 and 3 use 1 and 7.
    EXPECT_EQ(fake.blurs[2 * s].slot, s) << s;
    EXPECT_EQ(fake.blurs[2 * s + 1].slot, 6 + s) << s;
  }
  EXPECT_EQ(fake.blurs[0].stage, gpu::BlurStage::Down);
  EXPECT_EQ(fake.blurs[1].stage, gpu::BlurStage::Down);
  EXPECT_EQ(fake.blurs[10].stage, gpu::BlurStage::Composite);
  EXPECT_EQ(fake.blurs[11].target, 7u);
  // The overlapping job runs after both, reading the canvas they composited.
  for (std::uint32_t s = 0; s < 6; ++s) EXPECT_EQ(fake.blurs[12 + s].slot, 12 + s);
  EXPECT_EQ(fake.blurs[12].source, 7u);
}

TEST(BlurTest, RegionsAreDisjointOnlyWithAGapInBothResolutions) {
  const gpu::TextureSize pair = blur_pair_size(1920, 1080, 16);
  auto region = [&](Rect r) { return *blur_region({0, r, {0, 0, 1920, 1080}, 0}, 1920, 1080, 16, pair); };
  // Its right edge falls at 100 / 16 = 6.25, inside low-resolution column 6. A neighbour starting
  // at 104, or 6.5, shares that column; one at 200 starts at 12.5, well clear.
  const BlurRegion a = region({0, 0, 100, 100});
  EXPECT_TRUE(blur_regions_disjoint(a, region({200, 0, 100, 100})));
  EXPECT_TRUE(blur_regions_disjoint(a, region({0, 200, 100, 100})));
  // Apart on the canvas but sharing a low-resolution texel column.
  EXPECT_FALSE(blur_regions_disjoint(a, region({104, 0, 100, 100})));
  EXPECT_FALSE(blur_regions_disjoint(a, region({50, 50, 100, 100})));
  EXPECT_FALSE(blur_regions_disjoint(a, a));
}

}  // namespace
}  // namespace brelvano::compositor
