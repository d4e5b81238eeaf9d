/*
 * Paints small canvas scenes through paint_canvas_scene and checks the draw list that comes back:
 * the order of quads, their geometry and colours, and the points at which blur jobs run. A test
 * builds a scene with scene_of and cell_at, changes a few fields and hands it to paint, which
 * supplies the context the painter needs. Expectations index straight into list.quads, so the
 * back-to-front order of the list is itself under test. Where text would upset those indices,
 * shapes strips the glyph quads first.
 */
#include <gtest/gtest.h>

#include "brelvano/compositor/painter.hpp"
#include "support/scenes.hpp"

namespace brelvano::compositor {
namespace {

using testing::cell_at;
using testing::scene_of;

class PainterTest : public ::testing::Test {
 protected:
  // Gives one answer for every texture and finds no theme image, so a scene's result depends on
  // the scene alone. The text renderer and ink scratch belong to the fixture, so two paints in one
  // test share their caches.
  DrawList paint(const CanvasScene& scene, bool textures = true) {
    PainterContext ctx;
    ctx.texture_available = [textures](const TextureRef&) { return textures; };
    ctx.lookup_theme_image = [](std::string_view) { return std::optional<ThemeImageInfo>{}; };
    ctx.text = &text_;
    ctx.ink_scratch = &scratch_;
    DrawList list;
    paint_canvas_scene(scene, ctx, list);
    return list;
  }
  TextRenderer text_;
  InkScratch scratch_;
};

// The list without its glyph and sprite quads.
std::vector<DrawCommand> shapes(const DrawList& list) {
  std::vector<DrawCommand> out;
  // Glyph quads vary in number with the text drawn; without them the remaining quads have fixed
  // indices.
  for (const auto& c : list.quads) {
    if (c.texture.kind != TextureRef::Kind::GlyphAtlas) out.push_back(c);
  }
  return out;
}

TEST_F(PainterTest, GradientLineFollowsTheAngle) {
  struct Case {
    float angle;
    Vec4 uv;
  };
  // The line crosses the whole 1920 × 1080 canvas through its centre: 90 degrees runs left to
  // right at y 540, 0 runs from the bottom up, and 180 from the top down.
  for (auto c : {Case{90, {0, 540, 1920, 540}}, Case{0, {960, 1080, 960, 0}},
                 Case{180, {960, 0, 960, 1080}}}) {
    CanvasScene s = scene_of(1920, 1080);
    s.theme.background = LinearGradientBackground{{0, 0, 0, 255}, {255, 255, 255, 255}, c.angle};
    DrawList list = paint(s);
    ASSERT_FALSE(list.quads.empty());
    const Quad& q = list.quads[0].quad;
    EXPECT_EQ(q.mode[0], kModeGradient);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(q.uv[i], c.uv[i], 1e-3f) << c.angle << " " << i;
  }
}

TEST_F(PainterTest, CellOrderFillShadowsContentRelatedThenBlur) {
  CanvasScene s = scene_of(1920, 1080);
  s.theme.shadow = true;
  s.theme.cellFill = Rgba{1, 2, 3, 255};
  CanvasCell c = cell_at(1, {100, 100, 800, 500}, 12);
  c.related.push_back({TextureRef::of_source(SourceKey::related(1, 5)), 5, {120, 120, 50, 50},
                       {100, 100, 800, 500}});
  c.blur_rects.push_back({{200, 200, 100, 100}, BlurStyle::Blur});
  s.cells.push_back(c);
  DrawList list = paint(s);
  // background, fill, shadow, shadow, texture, related
  ASSERT_EQ(list.quads.size(), 6u);
  EXPECT_EQ(list.quads[1].quad.mode[0], kModeRoundedRect);
  // The far shadow sits 10 px below the cell (100 + 10 = 110). Its bounds grow by twice the
  // softness of 22, so the left edge is 100 - 44 = 56.
  const Quad& far = list.quads[2].quad;
  EXPECT_EQ(far.mode[0], kModeShadow);
  EXPECT_FLOAT_EQ(far.shape[1], 110.0f);
  EXPECT_FLOAT_EQ(far.params[1], 22.0f);
  EXPECT_FLOAT_EQ(far.bounds[0], 100.0f - 44.0f);
  EXPECT_NEAR(far.color0[3], 80 / 255.0f, 1e-6f);
  // The near shadow follows the same rule with smaller numbers: 1.5 px down, softness 3, left edge
  // 100 - 2 × 3 = 94.
  const Quad& near = list.quads[3].quad;
  EXPECT_FLOAT_EQ(near.shape[1], 101.5f);
  EXPECT_FLOAT_EQ(near.params[1], 3.0f);
  EXPECT_FLOAT_EQ(near.bounds[0], 94.0f);
  EXPECT_EQ(list.quads[4].quad.mode[0], kModeTexture);
  EXPECT_FLOAT_EQ(list.quads[5].quad.params[0], 6.0f);
  ASSERT_EQ(list.blur_jobs.size(), 1u);
  // A job's index is the number of quads drawn before it, so 6 puts the blur after the related
  // layer as well.
  EXPECT_EQ(list.blur_jobs[0].index, 6u);
  EXPECT_EQ(list.blur_jobs[0].clip, (Rect{100, 100, 800, 500}));
}

TEST_F(PainterTest, PlaceholderAndMinimisedCells) {
  CanvasScene s = scene_of(1920, 1080);
  CanvasCell waiting = cell_at(1, {0, 0, 400, 300});
  waiting.has_texture = false;
  CanvasCell minimised = cell_at(2, {500, 0, 400, 300});
  minimised.minimized = true;
  s.cells = {waiting, minimised};
  DrawList drawn = paint(s);
  EXPECT_GT(drawn.quads.size(), shapes(drawn).size()) << "\"Waiting for window…\" is drawn";
  DrawList list;
  list.quads = shapes(drawn);
  // Packed colours hold red in the low byte: 24 is red, 26 green and 2B blue.
  EXPECT_EQ(list.quads[1].quad.color0, linear_rgba(0xFF2B2624u));  // #24262b
  const Quad& ring = list.quads[2].quad;
  EXPECT_EQ(ring.mode[0], kModeRing);
  // The waiting cell starts at x 0, so the ring's shape is set in by one pixel.
  EXPECT_FLOAT_EQ(ring.shape[0], 1.0f);
  EXPECT_FLOAT_EQ(ring.params[1], 1.5f);
  EXPECT_FLOAT_EQ(list.quads[3].quad.params[3], 0.2176f);
  // The "Minimized" pill and its dash follow, in the label pass.
  ASSERT_GE(list.quads.size(), 6u);
  // The pill starts 12 px inside the minimised cell, whose left edge is at 500.
  EXPECT_FLOAT_EQ(list.quads[4].quad.bounds[0], 512.0f);
  EXPECT_FLOAT_EQ(list.quads[4].quad.bounds[3], 26.0f);
}

TEST_F(PainterTest, NoLabelsOnSmallCellsNorTitlesOnBlurredOnes) {
  CanvasScene s = scene_of(1080, 1080);
  // At 39 px wide this cell is too narrow for a label, even with both a title and the minimised
  // state asking for one.
  CanvasCell small = cell_at(1, {0, 0, 39, 300});
  small.label = "Title";
  small.minimized = true;
  CanvasCell blurred = cell_at(2, {100, 0, 400, 300});
  blurred.label = "Title";
  blurred.whole_blur = BlurStyle::Blur;
  CanvasCell blank = cell_at(3, {600, 0, 400, 300});
  // A label of nothing but spaces, a no-break space and a tab counts as no label.
  blank.label = " \u00a0\t";
  s.cells = {small, blurred, blank};
  DrawList list = paint(s);
  // background + three texture quads, no pills
  EXPECT_EQ(list.quads.size(), 4u);
  EXPECT_EQ(list.blur_jobs.size(), 1u);
}

TEST_F(PainterTest, BlurJobsOfCoveredCellsRunBeforeTheWindowAbove) {
  CanvasScene s = scene_of(1920, 1080);
  CanvasCell lower = cell_at(1, {0, 0, 600, 400});
  lower.blur_rects.push_back({{10, 10, 50, 50}, BlurStyle::Blur});
  CanvasCell upper = cell_at(2, {500, 300, 600, 400});
  upper.blur_rects.push_back({{600, 400, 50, 50}, BlurStyle::Blur});
  s.cells = {lower, upper};
  DrawList list = paint(s);
  // The windows overlap from (500, 300) to (600, 400). The lower window's blur must therefore run
  // before the upper window is drawn, or it would blur the upper window's pixels too.
  ASSERT_EQ(list.blur_jobs.size(), 2u);
  EXPECT_EQ(list.blur_jobs[0].index, 2u);  // after background and the lower window
  EXPECT_EQ(list.blur_jobs[1].index, 3u);

  // Moved clear of the lower window, the upper one no longer forces an early blur, and both jobs
  // can wait until the three quads are drawn.
  s.cells[1].frame = s.cells[1].cell = {1000, 500, 600, 400};
  list = paint(s);
  EXPECT_EQ(list.blur_jobs[0].index, 3u);
  EXPECT_EQ(list.blur_jobs[1].index, 3u);
}

TEST_F(PainterTest, SolidFillRegionsAndWholeWindowFill) {
  CanvasScene s = scene_of(1920, 1080);
  CanvasCell c = cell_at(1, {0, 0, 600, 400});
  c.opacity = 0.5f;
  c.blur_rects.push_back({{10, 10, 50, 50}, BlurStyle::SolidFill});
  c.blur_rects.push_back({{100, 10, 50, 50}, BlurStyle::Blur});
  s.cells = {c};
  DrawList list = paint(s);
  // Background, window and one solid region: the fill is an ordinary quad, while the Blur region
  // becomes a job and adds none.
  ASSERT_EQ(list.quads.size(), 3u);
  EXPECT_FLOAT_EQ(list.quads[2].quad.params[2], 1.0f) << "a fill never fades with its cell";
  EXPECT_EQ(list.quads[2].quad.clip, (Vec4{0, 0, 600, 400}));
  EXPECT_EQ(list.blur_jobs.size(), 1u);

  s.cells[0].whole_blur = BlurStyle::SolidFill;
  s.cells[0].related.push_back({TextureRef::of_source(SourceKey::related(1, 5)), 5, {1, 1, 5, 5}, {}});
  // The count stays at 3 although a related layer was added, since a solid fill over the whole
  // window replaces its picture.
  list = paint(s);
  EXPECT_EQ(list.quads[1].quad.color0, linear_rgba(0xFF443D3Au));  // #3a3d44 over the frame
  EXPECT_EQ(list.quads.size(), 3u) << "no picture, no related layer";
}

TEST_F(PainterTest, HoldingSceneDrawsCardAndNoCells) {
  CanvasScene s = scene_of(1920, 1080);
  s.holding = true;
  s.card = HoldingCard::Paused;
  s.cells = {cell_at(1, {0, 0, 600, 400})};
  s.theme.titleBar = TitleBar{40, "", false, true, {255, 255, 255, 255}};
  DrawList list;
  list.quads = shapes(paint(s));
  // background, card shadow, body, border, mark tile
  ASSERT_EQ(list.quads.size(), 5u);
  const Quad& body = list.quads[2].quad;
  // Across: (1920 - 600) / 2 = 660. Down: 40 + (1080 - 40 - 260) / 2 = 430.
  EXPECT_EQ(body.bounds, (Vec4{660, 430, 600, 260}));  // centred below the 40-px title bar
  EXPECT_FLOAT_EQ(body.params[0], 28.0f);
  // The 60 px tile is centred across the canvas, (1920 - 60) / 2 = 930, and starts 44 px below the
  // card's top.
  EXPECT_EQ(list.quads[4].quad.bounds, (Vec4{930, 474, 60, 60}));
}

TEST_F(PainterTest, BadgeMarkIsBadgeHeightLessTwentyScaled) {
  CanvasScene s = scene_of(1920, 1080);
  s.badge = SceneBadge{{1600, 40, 280, 54}, BadgePosition::TopRight};
  DrawList list;
  list.quads = shapes(paint(s));
  // background, shadow, body, border, mark
  ASSERT_EQ(list.quads.size(), 5u);
  // The badge is 54 high, so its mark is 54 - 20 = 34 wide. The shadow's shape lies 3 px below the
  // badge's top of 40.
  EXPECT_FLOAT_EQ(list.quads[4].quad.bounds[2], 34.0f);
  EXPECT_FLOAT_EQ(list.quads[1].quad.shape[1], 43.0f);
}

}  // namespace
}  // namespace brelvano::compositor
