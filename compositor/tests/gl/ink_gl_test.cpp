/*
 * Draws ink strokes over flat backgrounds or a single-colour cell and checks a few telling pixels
 * of the canvas read back. Each test builds its strokes with entry() and passes the scene to the
 * fixture's render(), which makes a new compositor every time. Because what lies beneath is flat,
 * a pixel's value shows directly how strongly the stroke covers it and how it blends.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "brelvano/compositor/canvas.hpp"
#include "support/frames.hpp"
#include "support/gl_fixture.hpp"
#include "support/images.hpp"
#include "support/scenes.hpp"
#include "support/shader_model.hpp"

namespace brelvano::compositor {
namespace {

using testing::Image;
using testing::scene_of;
using testing::srgb_decode;
using testing::srgb_encode;

InkEntry entry(InkTool tool, float alpha, std::uint32_t colour, float width,
               std::vector<InkPointPx> points) {
  InkEntry e;
  e.tool = tool;
  e.alpha = alpha;
  e.color = colour;
  e.width = width;
  e.points = std::move(points);
  return e;
}

class InkGlTest : public testing::GlTest {
 protected:
  // Uploads the same solid 4 x 4 frame for each cell before rendering, so cells appear as one flat
  // colour, (30, 60, 160). Setting BRELVANO_KEEP_IMAGES to any value also writes the picture as a
  // PNG named after the running test.
  Image render(const CanvasScene& s) {
    CanvasCompositor c(gpu_, api(), s.width, s.height);
    const testing::Bgra frame = testing::solid_frame(4, 4, 30, 60, 160);
    for (const auto& cell : s.cells) {
      EXPECT_TRUE(c.upload_source_frame(SourceKey::own(cell.source_id), frame.view()));
    }
    EXPECT_TRUE(c.render_canvas_frame(s, false, {}));
    Image img{s.width, s.height, c.read_canvas()};
    if (std::getenv("BRELVANO_KEEP_IMAGES") != nullptr) {
      testing::write_png(testing::image_output_dir() + "/" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                             ".actual.png",
                         img);
    }
    return img;
  }
};

TEST_F(InkGlTest, TranslucentPenCrossingItselfDoesNotDarken) {
  CanvasScene s = scene_of(200, 200);
  s.theme.background = core::SolidBackground{{240, 240, 240, 255}};
  s.scale = 1.0f;
  // Down one diagonal, up the right side, down the other diagonal, densely sampled so the
  // spline stays on the lines and the stroke crosses itself at (100, 100).
  std::vector<InkPointPx> pts;
  for (float t = 40; t <= 160; t += 4) pts.push_back({t, t, 1});
  // Starts at 156, since (160, 160) is already the last point of the first diagonal.
  for (float t = 156; t >= 40; t -= 4) pts.push_back({160, t, 1});
  // These points satisfy x + y = 204, so the centre of pixel (100, 100) is about 2 px from the
  // line, well within the 12-px stroke's half-width.
  for (float t = 44; t <= 160; t += 4) pts.push_back({204 - t, t, 1});
  s.ink = {entry(InkTool::Pen, 0.5f, 0xFFFF840Au, 12, pts)};
  Image img = render(s);
  const std::uint8_t* crossing = img.at(100, 100);
  const std::uint8_t* single = img.at(70, 70);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(crossing[k], single[k], 1) << k;
  EXPECT_LT(single[0], 200) << "the stroke is drawn";
  int darkest = 255;
  for (std::uint32_t y = 0; y < 200; ++y)
    for (std::uint32_t x = 0; x < 200; ++x) darkest = std::min<int>(darkest, img.at(x, y)[0]);
  EXPECT_NEAR(darkest, single[0], 1) << "no pixel is darker than one pass of the stroke";
}

TEST_F(InkGlTest, HighlighterMultipliesTheCellBeneath) {
  CanvasScene s = scene_of(200, 100);
  s.scale = 1.0f;
  s.cells = {testing::cell_at(1, {0, 0, 200, 100})};
  const std::uint32_t yellow = 0xFF00CCFFu;  // #ffcc00
  s.ink = {entry(InkTool::Highlighter, 1, yellow, 24, {{20, 50, 1}, {180, 50, 1}})};
  Image img = render(s);
  const float cell[3] = {srgb_decode(30), srgb_decode(60), srgb_decode(160)};
  const float c[3] = {1.0f, srgb_decode(0xcc), 0.0f};
  const float a = 0.65f;
  for (int k = 0; k < 3; ++k) {
    // First step: the cell is multiplied by the ink colour mixed with white at strength a, and the
    // result is rounded to 8 bits.
    const float multiplied = srgb_decode(srgb_encode(cell[k] * (c[k] * a + (1 - a))));
    // Second step: the plain colour is laid over that at 0.35 of a. For blue, where c is 0, this
    // leaves 0.35 * 0.7725, about 27 % of the cell's linear light.
    const float expected = c[k] * a * 0.35f + multiplied * (1 - a * 0.35f);
    EXPECT_NEAR(img.at(100, 50)[k], srgb_encode(expected), 2) << k;
  }
  // Blue, which yellow lacks, goes down: a tint, not paint over the picture.
  EXPECT_LT(img.at(100, 50)[2], img.at(100, 95)[2]);
  EXPECT_EQ(img.at(100, 95)[2], 160);
}

TEST_F(InkGlTest, ArrowHasItsHead) {
  CanvasScene s = scene_of(300, 100);
  s.theme.background = core::SolidBackground{{255, 255, 255, 255}};
  s.scale = 1.0f;
  s.ink = {entry(InkTool::Arrow, 1, 0xFFFF840Au, 4, {{20, 50, 1}, {250, 50, 1}})};
  Image img = render(s);
  // h = min(10 + 2.6 × 4, 230) = 20.4: the head's base is 22.4 px wide at x = 229.6.
  EXPECT_LT(img.at(232, 58)[0], 40) << "inside the head, off the shaft";
  EXPECT_EQ(img.at(232, 64)[0], 255) << "outside the head";
  EXPECT_EQ(img.at(253, 50)[0], 255) << "beyond the apex";
  EXPECT_LT(img.at(100, 50)[0], 40) << "the shaft";
}

TEST_F(InkGlTest, LaserTailFadesTowardsItsEnd) {
  CanvasScene s = scene_of(400, 100);
  s.theme.background = core::SolidBackground{{0, 0, 0, 255}};
  s.scale = 1.0f;
  std::vector<InkPointPx> pts;
  for (float x = 10; x <= 390; x += 5) pts.push_back({x, 50, 1});
  // A red of 255 on black makes the red channel a direct reading of the trail's coverage.
  s.ink = {entry(InkTool::Laser, 1, 0xFF303BFFu, 8, pts)};  // newest at x = 390
  Image img = render(s);
  // Coverage along the trail: bright behind the dot, fading to nothing 220 px back.
  const int near_tip = img.at(350, 50)[0];
  const int middle = img.at(280, 50)[0];
  const int tail = img.at(190, 50)[0];
  EXPECT_GT(near_tip, middle);
  EXPECT_GT(middle, tail);
  EXPECT_GT(tail, 0);
  EXPECT_EQ(img.at(160, 50)[0], 0) << "nothing beyond 220 px";
}

}  // namespace
}  // namespace brelvano::compositor
