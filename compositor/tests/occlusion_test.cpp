#include <gtest/gtest.h>

#include "brelvano/compositor/occlusion.hpp"

namespace brelvano::compositor {
namespace {

Quad window_quad(Vec4 shape, float radius) {
  Quad q;
  q.bounds = shape;
  q.shape = shape;
  q.params = {radius, 0, 1, 1};
  q.mode[0] = kModeTexture;
  return q;
}

bool always(const void*, const TextureRef&) { return true; }
bool never(const void*, const TextureRef&) { return false; }

TEST(OcclusionTest, InteriorLeavesOutTheEdgesAndTheCorners) {
  // Square corners: one rectangle a pixel inside each edge.
  auto square = opaque_interior(window_quad({10, 20, 100, 50}, 0));
  ASSERT_EQ(square.size(), 1u);
  EXPECT_EQ(square[0], (OccluderRect{11, 21, 109, 69}));
  // Rounded: a horizontal and a vertical band, each short of the corner radius.
  auto rounded = opaque_interior(window_quad({10, 20, 100, 50}, 8));
  ASSERT_EQ(rounded.size(), 2u);
  EXPECT_EQ(rounded[0], (OccluderRect{11, 29, 109, 61}));
  EXPECT_EQ(rounded[1], (OccluderRect{19, 21, 101, 69}));
  // Fractional edges keep only pixels whose centres are a pixel inside.
  auto fractional = opaque_interior(window_quad({10.3f, 20.7f, 100, 50}, 0));
  ASSERT_EQ(fractional.size(), 1u);
  EXPECT_EQ(fractional[0], (OccluderRect{11, 22, 109, 70}));
  // The clip cuts the interior too.
  Quad clipped = window_quad({10, 20, 100, 50}, 0);
  clipped.clip = {0, 0, 60, 40};
  auto c = opaque_interior(clipped);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0], (OccluderRect{11, 21, 59, 39}));
  // Tiny or broken shapes hide nothing.
  EXPECT_TRUE(opaque_interior(window_quad({0, 0, 3, 100}, 0)).empty());
  EXPECT_TRUE(opaque_interior(window_quad({0, 0, NAN, 100}, 0)).empty());
}

TEST(OcclusionTest, OnlyOpaqueWindowsAtFullOpacityBlendedOverOcclude) {
  DrawCommand c;
  c.texture = TextureRef::of_source(SourceKey::own(1));
  c.quad = window_quad({0, 0, 100, 100}, 0);
  EXPECT_TRUE(occludes(c, nullptr, always));
  EXPECT_FALSE(occludes(c, nullptr, never));
  EXPECT_FALSE(occludes(c, nullptr, nullptr));
  DrawCommand faded = c;
  faded.quad.params[2] = 0.99f;
  EXPECT_FALSE(occludes(faded, nullptr, always));
  DrawCommand multiply = c;
  multiply.multiply = true;
  EXPECT_FALSE(occludes(multiply, nullptr, always));
  DrawCommand shape = c;
  shape.quad.mode[0] = kModeRoundedRect;
  EXPECT_FALSE(occludes(shape, nullptr, always));
  DrawCommand image = c;
  image.texture = TextureRef::image(3);
  EXPECT_FALSE(occludes(image, nullptr, always));
}

TEST(OcclusionTest, VisiblePartsTileTheQuadLessItsHoles) {
  Quad q;
  q.bounds = {0.5f, 0, 100, 50};  // pixels 0 .. 100 wide, 50 high
  const OccluderRect hole{20, 10, 60, 30};
  auto parts = visible_parts(q, std::span(&hole, 1));
  ASSERT_TRUE(parts.cut);
  std::int64_t area = 0;
  for (const auto& p : parts.pieces) {
    area += std::int64_t{p.x1 - p.x0} * (p.y1 - p.y0);
    EXPECT_FALSE(p.x0 < hole.x1 && hole.x0 < p.x1 && p.y0 < hole.y1 && hole.y0 < p.y1);
  }
  EXPECT_EQ(area, 101 * 50 - 40 * 20);
  // A hole elsewhere leaves the quad whole; one over all of it leaves nothing to draw.
  const OccluderRect away{200, 200, 300, 300};
  EXPECT_FALSE(visible_parts(q, std::span(&away, 1)).cut);
  const OccluderRect all{-10, -10, 200, 200};
  auto hidden = visible_parts(q, std::span(&all, 1));
  EXPECT_TRUE(hidden.cut);
  EXPECT_TRUE(hidden.pieces.empty());
  // Too many pieces: drawn whole.
  std::vector<OccluderRect> grid;
  for (int i = 0; i < 20; ++i) grid.push_back({2 + i * 5, 5, 4 + i * 5, 7});
  EXPECT_FALSE(visible_parts(q, grid, 8).cut);
}

TEST(OcclusionTest, AShadowReachesAsFarAsItsSoftnessAndAPixel) {
  // A shadow of softness 22 around {100, 110, 800, 500}, bounds grown by twice as much.
  Quad shadow;
  shadow.shape = {100, 110, 800, 500};
  shadow.bounds = {56, 66, 888, 588};
  shadow.params = {12, 22, 1, 1};
  shadow.mode[0] = kModeShadow;
  struct Case {
    const char* what;
    Vec4 shape;
    float soft;
    std::uint8_t mode;
    OccluderRect reach;
  };
  const Case cases[] = {
      {"grown by the softness and one pixel", {100, 110, 800, 500}, 22, kModeShadow, {77, 87, 923, 633}},
      {"fractional edges take the pixels they touch", {100.5f, 110.25f, 800, 500}, 22, kModeShadow, {77, 87, 924, 634}},
      {"never past the bounds", {40, 110, 800, 500}, 22, kModeShadow, {56, 87, 863, 633}},
      {"another mode draws its whole bounds", {100, 110, 800, 500}, 22, kModeRing, {56, 66, 944, 654}},
      {"no softness: the whole bounds", {100, 110, 800, 500}, 0, kModeShadow, {56, 66, 944, 654}},
      {"a broken shape: the whole bounds", {NAN, 110, 800, 500}, 22, kModeShadow, {56, 66, 944, 654}},
      {"far outside its bounds: nothing", {2000, 110, 800, 500}, 22, kModeShadow, {}},
  };
  for (const Case& c : cases) {
    Quad q = shadow;
    q.shape = c.shape;
    q.params[1] = c.soft;
    q.mode[0] = c.mode;
    EXPECT_EQ(drawn_reach(q), c.reach) << c.what;
  }
  // Its pieces leave out the outer part even where no window hides anything.
  auto parts = visible_parts(shadow, {});
  ASSERT_TRUE(parts.cut);
  ASSERT_EQ(parts.pieces.size(), 1u);
  EXPECT_EQ(parts.pieces[0], (OccluderRect{77, 87, 923, 633}));
}

}  // namespace
}  // namespace brelvano::compositor
