// What part of the canvas a change of its draw list asks to redraw.

#include <gtest/gtest.h>

#include "brelvano/compositor/damage.hpp"

namespace brelvano::compositor {
namespace {

constexpr std::uint32_t kW = 960;
constexpr std::uint32_t kH = 540;

// What a change redraws: a new frame redraws the window with its shadow and not the rest;
// a new frame beneath a blur redraws the whole blurred region too.
TEST(CanvasDamage, ANewFrameRedrawsItsWindowAndTheBlurItTouches) {
  CanvasPicture before;
  before.width = kW;
  before.height = kH;
  DrawCommand background;
  background.quad.bounds = {0, 0, kW, kH};
  DrawCommand window;
  window.texture = TextureRef::of_source(SourceKey::own(1));
  window.quad.bounds = {100, 100, 200, 100};
  DrawCommand other;
  other.texture = TextureRef::of_source(SourceKey::own(2));
  other.quad.bounds = {600, 100, 200, 100};
  before.list.quads = {background, window, other};
  before.versions = {0, 1, 2};
  CanvasPicture after = before;
  after.versions = {0, 3, 2};
  auto damage = canvas_damage(before, after);
  ASSERT_TRUE(damage);
  ASSERT_EQ(damage->size(), 1u);
  EXPECT_EQ((*damage)[0], (PixelRect{98, 98, 302, 202}));

  // A blur over part of the other window, run after every quad: a frame of that window
  // redraws its whole region, which reaches beyond the window.
  BlurJob job;
  job.index = 3;
  job.rect = {650, 50, 300, 100};
  job.clip = {0, 0, kW, kH};
  before.list.blur_jobs = {job};
  after.list.blur_jobs = {job};
  after.versions = {0, 1, 3};
  damage = canvas_damage(before, after);
  ASSERT_TRUE(damage);
  ASSERT_EQ(damage->size(), 1u);
  EXPECT_EQ((*damage)[0], (PixelRect{598, 48, 952, 202}));

  // Both windows: two rectangles; the whole background: everything.
  after.versions = {0, 4, 5};
  damage = canvas_damage(before, after);
  ASSERT_TRUE(damage);
  EXPECT_EQ(damage->size(), 2u);
  after.list.quads[0].quad.color0 = {1, 0, 0, 1};
  EXPECT_FALSE(canvas_damage(before, after).has_value());
}

}  // namespace
}  // namespace brelvano::compositor
