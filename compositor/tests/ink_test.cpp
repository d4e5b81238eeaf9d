/*
 * Feeds ink strokes to draw_ink_strokes and checks the quads it adds to a DrawList, with no GPU
 * involved. A stroke becomes either quads drawn directly on the canvas or layer quads plus
 * composite quads that bring the layer onto the canvas; tool and alpha decide which. The tests
 * cover this routing and the geometry of discs, arrow heads, laser trails and composites. Each
 * draw() starts with an empty list and a 400 × 300 target, while the scratch object is reused
 * within a test.
 */
#include <gtest/gtest.h>

#include "brelvano/compositor/ink.hpp"

namespace brelvano::compositor {
namespace {

InkEntry stroke(InkTool tool, float alpha, std::vector<InkPointPx> points, float width = 6) {
  InkEntry e;
  e.tool = tool;
  e.alpha = alpha;
  e.points = std::move(points);
  e.width = width;
  // Packed with alpha in the highest byte and red in the lowest.
  e.color = 0xFF303BFFu;  // #ff3b30
  return e;
}

std::vector<InkPointPx> line_points(float from, float to, float y = 50) {
  std::vector<InkPointPx> pts;
  // Both ends are included: 10 to 100 gives 19 points at full pressure. Steps of 5 px are far
  // above the 0.75 px under which points collapse.
  for (float x = from; x <= to; x += 5) pts.push_back({x, y, 1});
  return pts;
}

class InkTest : public ::testing::Test {
 protected:
  DrawList draw(const std::vector<InkEntry>& entries, bool transparent = false, float scale = 1) {
    DrawList list;
    draw_ink_strokes(entries, {0, 0, 400, 300}, transparent, scratch, list, scale);
    return list;
  }
  InkScratch scratch;
};

TEST_F(InkTest, RoutingByToolAndAlpha) {
  DrawList opaque = draw({stroke(InkTool::Pen, 1, line_points(10, 100))});
  EXPECT_TRUE(opaque.layer_quads.empty());
  EXPECT_FALSE(opaque.ink_bounds);
  EXPECT_FALSE(opaque.quads.empty());

  // Neighbouring segments overlap at their joints, so half-transparent ones blended one by one
  // would darken there. The faded stroke goes into the ink layer instead and reaches the canvas as
  // a single quad.
  DrawList faded = draw({stroke(InkTool::Pen, 0.5f, line_points(10, 100))});
  EXPECT_FALSE(faded.layer_quads.empty());
  ASSERT_EQ(faded.quads.size(), 1u);
  EXPECT_EQ(faded.quads[0].texture.kind, TextureRef::Kind::InkLayer);

  DrawList hl = draw({stroke(InkTool::Highlighter, 1, line_points(10, 100))});
  // On an opaque canvas the highlight layer is composited twice, first multiplied and then
  // normally at 0.35. With transparent set, only one composite remains, at 0.6.
  ASSERT_EQ(hl.quads.size(), 2u);
  EXPECT_TRUE(hl.quads[0].multiply);
  EXPECT_FLOAT_EQ(hl.quads[1].quad.params[2], 0.35f);
  EXPECT_EQ(hl.layer_quads[0].mode[1], 1u);
  EXPECT_NEAR(hl.layer_quads[0].color0[3], 0.65f, 1e-6f);
  DrawList hl_tool = draw({stroke(InkTool::Highlighter, 1, line_points(10, 100))}, true);
  ASSERT_EQ(hl_tool.quads.size(), 1u);
  EXPECT_FLOAT_EQ(hl_tool.quads[0].quad.params[2], 0.6f);

  // Order: highlight composite, ink composite, direct strokes, laser dots.
  DrawList mixed = draw({stroke(InkTool::Laser, 1, line_points(10, 100, 20)),
                         stroke(InkTool::Pen, 1, line_points(10, 100, 80)),
                         stroke(InkTool::Highlighter, 1, line_points(10, 100, 140))});
  ASSERT_GE(mixed.quads.size(), 7u);
  EXPECT_EQ(mixed.quads[0].texture.kind, TextureRef::Kind::HighlightLayer);
  EXPECT_EQ(mixed.quads[1].texture.kind, TextureRef::Kind::HighlightLayer);
  EXPECT_EQ(mixed.quads[2].texture.kind, TextureRef::Kind::InkLayer);
  EXPECT_EQ(mixed.quads[3].quad.mode[0], kModeShadow) << "the laser's glow comes first";
  EXPECT_EQ(mixed.quads.back().quad.mode[0], kModeSegment);
}

TEST_F(InkTest, SinglePointIsADiscOfPressureRadius) {
  DrawList list = draw({stroke(InkTool::Pen, 1, {{50, 60, 0.5f}}, 10)});
  ASSERT_EQ(list.quads.size(), 1u);
  const Quad& q = list.quads[0].quad;
  // Half the width scaled by pressure: 5 * (0.325 + 0.35) = 3.375. At zero pressure 35 % of the
  // radius would remain.
  const float r = 5 * (0.5f * 0.65f + 0.35f);
  EXPECT_FLOAT_EQ(q.params[0], r);
  EXPECT_FLOAT_EQ(q.uv[0], r);
  // A single point is a segment whose two ends coincide, with the same radius at both.
  EXPECT_EQ(q.shape, (Vec4{50, 60, 50, 60}));
  // The bounds reach 1.5 px beyond the radius on each side, here 9.75 px in all.
  EXPECT_FLOAT_EQ(q.bounds[2], 2 * (r + 1.5f));
  // Points closer than 0.75 px collapse: a disc again.
  DrawList close = draw({stroke(InkTool::Pen, 1, {{50, 60, 1}, {50.5f, 60, 1}})});
  EXPECT_EQ(close.quads.size(), 1u);
}

TEST_F(InkTest, ArrowHeadGeometry) {
  const float width = 4;
  DrawList list = draw({stroke(InkTool::Arrow, 1, {{0, 50, 1}, {200, 50, 1}}, width)});
  const Quad& head = list.quads.back().quad;
  ASSERT_EQ(head.mode[0], kModeTriangle);
  // Width 4 gives min(20.4, max(200, 8)) = 20.4. On a short arrow the length becomes the limit,
  // but never less than twice the width.
  const float h = std::fmin(10 + 2.6f * width, std::fmax(200, 2 * width));
  EXPECT_NEAR(head.shape[0], 200 + 2.0f / 2, 1e-4f) << "apex half the tip radius beyond the tip";
  EXPECT_NEAR(head.shape[2], 200 - h, 1e-4f);
  // The half-height of the head is 0.55 * 20.4 = 11.22, so this corner lies at y = 61.22.
  EXPECT_NEAR(head.uv[1], 50 + 0.55f * h, 1e-4f);
  // The shaft stops 0.6 h before the tip.
  float shaft_end = 0;
  for (const auto& c : list.quads) {
    if (c.quad.mode[0] == kModeSegment) shaft_end = std::fmax(shaft_end, c.quad.shape[2]);
  }
  // That is x = 187.76, between the base of the head at 179.6 and the tip, so shaft and head
  // overlap and leave no gap.
  EXPECT_NEAR(shaft_end, 200 - 0.6f * h, 0.01f);
  // Under one pixel: no head.
  DrawList tiny = draw({stroke(InkTool::Arrow, 1, {{0, 50, 1}, {0.8f, 50, 1}})});
  for (const auto& c : tiny.quads) EXPECT_NE(c.quad.mode[0], kModeTriangle);
}

TEST_F(InkTest, LaserTrailIsBoundedAndNarrows) {
  std::vector<InkPointPx> pts;
  for (float x = 0; x <= 400; x += 4) pts.push_back({x, 100, 1});
  DrawList list = draw({stroke(InkTool::Laser, 1, pts, 10)});
  float covered = 0;
  float smallest = 1e9f;
  for (const auto& q : list.layer_quads) {
    // The stroke is horizontal, so the difference in x is the full length of a segment.
    covered += std::fabs(q.shape[2] - q.shape[0]);
    smallest = std::fmin(smallest, q.params[0]);
  }
  // The path is 400 px long, but the trail may cover only 220 px; the 4.5 allows for about one
  // more step between points.
  EXPECT_LE(covered, 220 + 4.5f);
  // The thinnest radius is 30 % of half the width: 0.3 * 5 = 1.5.
  EXPECT_NEAR(smallest, 0.3f * 5, 1e-3f);
  // The dot shows even for a single point.
  DrawList dot = draw({stroke(InkTool::Laser, 1, {{10, 10, 1}})});
  EXPECT_TRUE(dot.layer_quads.empty());
  EXPECT_EQ(dot.quads.size(), 3u);
}

TEST_F(InkTest, CompositeCoversOnlyTheTarget) {
  DrawList list = draw({stroke(InkTool::Pen, 0.5f, {{-50, -50, 1}, {100, 100, 1}})});
  ASSERT_EQ(list.quads.size(), 1u);
  const Quad& c = list.quads[0].quad;
  EXPECT_FLOAT_EQ(c.bounds[0], 0);
  EXPECT_FLOAT_EQ(c.bounds[1], 0);
  EXPECT_FLOAT_EQ(c.uv[0], 0);
  // uv is the composite's extent as a fraction of the 400 px target width, so a quad 100 px wide
  // would have 0.25.
  EXPECT_NEAR(c.uv[2], c.bounds[2] / 400.0f, 1e-6f);
  DrawList outside = draw({stroke(InkTool::Pen, 0.5f, {{-50, -50, 1}, {-30, -30, 1}})});
  // A stroke wholly outside the target still produces its composite quad, with zero width.
  EXPECT_FLOAT_EQ(outside.quads[0].quad.bounds[2], 0);
}

}  // namespace
}  // namespace brelvano::compositor
