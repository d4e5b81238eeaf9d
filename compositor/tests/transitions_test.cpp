/*
 * Tests how windows glide, fade in and fade out between successive scenes, with time taken from
 * the scene and not from a clock. Each advance compares the given scene with what was last drawn,
 * writes the in-between scene to out, and returns whether something still moves. When it returns
 * false, the scene passed in is the one to draw. The last test runs the same transitions through
 * CanvasCompositor, where a fading window also keeps its texture alive.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "brelvano/compositor/canvas.hpp"
#include "support/fake_gpu.hpp"
#include "support/scenes.hpp"

namespace brelvano::compositor {
namespace {

using testing::cell_at;
using testing::scene_of;

// A scene at time t with one window per (id, x) pair, each 100 × 100 at y = 0.
CanvasScene at(double t, std::vector<std::pair<std::uint32_t, float>> windows) {
  // The canvas size is fixed, so scenes made here never set off the reset that a resize causes.
  CanvasScene s = scene_of(1920, 1080);
  s.time = t;
  for (auto [id, x] : windows) s.cells.push_back(cell_at(id, {x, 0, 100, 100}));
  return s;
}

// The pointer leads into the scene's own cells, so it is valid only until they change. Null means
// that no cell has this source id.
const CanvasCell* find(const CanvasScene& s, std::uint32_t id) {
  for (const auto& c : s.cells)
    if (c.source_id == id) return &c;
  return nullptr;
}

TEST(SceneTransitionsTest, GlideTable) {
  struct Case {
    const char* what;
    float to_x;
    double at;
    float expect_x;
    bool animating;
  };
  // Ease-out cubic over 0.2 s: at 0.1 s, e = 1 - 0.5³ = 0.875.
  const Case cases[] = {
      {"0.25 px starts no move", 0.25f, 1.1, 0.25f, false},
      {"0.26 px glides", 0.26f, 1.1, 0.26f * 0.875f, true},
      {"halfway through a long move", 400.0f, 1.1, 350.0f, true},
      {"finished after 0.2 s", 400.0f, 1.25, 400.0f, false},
  };
  for (const auto& c : cases) {
    SceneTransitions tr;
    CanvasScene out;
    // The first advance only records where the window stands; without it there would be no place
    // to glide from.
    EXPECT_FALSE(tr.advance(at(1.0, {{1, 0}}), out)) << c.what;
    const CanvasScene target = at(1.0, {{1, c.to_x}});
    // The target arrives at the same time, 1.0, so this call starts the move with no time elapsed.
    // It returns false when the step is too small to animate.
    const bool moving = tr.advance(target, out);
    if (moving) {
      CanvasScene later = target;
      later.time = c.at;
      const bool still = tr.advance(later, out);
      EXPECT_EQ(still, c.animating) << c.what;
      // Once the move has ended, the place is read from the input scene and not from out.
      const CanvasCell* drawn = still ? find(out, 1) : find(later, 1);
      EXPECT_NEAR(drawn->frame.x, c.expect_x, 1e-3f) << c.what;
    } else {
      EXPECT_FALSE(c.animating) << c.what;
      EXPECT_NEAR(c.to_x, c.expect_x, 1e-6f) << c.what;
    }
  }
}

TEST(SceneTransitionsTest, NewTargetMidMoveStartsFromTheDrawnPlace) {
  SceneTransitions tr;
  CanvasScene out;
  tr.advance(at(1.0, {{1, 0}}), out);
  tr.advance(at(1.0, {{1, 400}}), out);
  ASSERT_TRUE(tr.advance(at(1.1, {{1, 400}}), out));  // drawn at 350
  ASSERT_TRUE(tr.advance(at(1.1, {{1, 0}}), out));    // back to 0 from 350
  ASSERT_TRUE(tr.advance(at(1.2, {{1, 0}}), out));
  // The second move begins at 350 and is half done after 0.1 s, so 0.125 of the way remains:
  // 43.75.
  EXPECT_NEAR(find(out, 1)->frame.x, 350.0f * 0.125f, 1e-3f);
}

TEST(SceneTransitionsTest, FadeInAndFadeOut) {
  SceneTransitions tr;
  CanvasScene out;
  // Present in the first frame: no fade.
  EXPECT_FALSE(tr.advance(at(1.0, {{1, 0}}), out));
  // A new window fades in over 0.15 s: × 0.875 at half time.
  ASSERT_TRUE(tr.advance(at(2.0, {{1, 0}, {2, 500}}), out));
  // The fade starts in the frame where the window first appears, so it is fully transparent there.
  EXPECT_NEAR(find(out, 2)->opacity, 0.0f, 1e-6f);
  ASSERT_TRUE(tr.advance(at(2.075, {{1, 0}, {2, 500}}), out));
  EXPECT_NEAR(find(out, 2)->opacity, 0.875f, 1e-5f);
  EXPECT_FALSE(tr.advance(at(2.2, {{1, 0}, {2, 500}}), out));
  // A removed window stays where it was drawn, beneath the others, fading (1 - t)³.
  ASSERT_TRUE(tr.advance(at(3.0, {{2, 500}}), out));
  ASSERT_EQ(out.cells.size(), 2u);
  EXPECT_EQ(out.cells[0].source_id, 1u);
  EXPECT_NEAR(out.cells[0].opacity, 1.0f, 1e-6f);
  ASSERT_TRUE(tr.advance(at(3.1, {{2, 500}}), out));
  // 0.1 s after removal the factor is 0.5³ = 0.125, so fading out takes 0.2 s, longer than the
  // 0.15 s of fading in.
  EXPECT_NEAR(out.cells[0].opacity, 0.125f, 1e-5f);
  EXPECT_TRUE(tr.shows(1));
  EXPECT_FALSE(tr.advance(at(3.25, {{2, 500}}), out));
  EXPECT_FALSE(tr.shows(1));
}

TEST(SceneTransitionsTest, ResetsOnTimeGoingBackOrResize) {
  SceneTransitions tr;
  CanvasScene out;
  tr.advance(at(5.0, {{1, 0}}), out);
  // Back in time: everything resets, and a new window appears without fading.
  EXPECT_FALSE(tr.advance(at(4.0, {{1, 0}, {2, 300}}), out));
  CanvasScene bigger = at(4.1, {{1, 0}, {2, 300}, {3, 600}});
  bigger.width = 2560;
  bigger.height = 1440;
  // Time moves forward here, so the new canvas size alone causes the reset; otherwise window 3
  // would be fading in.
  EXPECT_FALSE(tr.advance(bigger, out));
}

TEST(SceneTransitionsTest, ExitingCellsReanchorTheirBlurRegions) {
  SceneTransitions tr;
  CanvasScene out;
  CanvasScene first = at(1.0, {{1, 0}});
  first.cells[0].blur_rects.push_back({{10, 10, 20, 20}, BlurStyle::Blur});
  tr.advance(first, out);
  CanvasScene moved = first;
  moved.cells[0].frame = moved.cells[0].cell = {200, 0, 200, 200};
  // Still 10 % in and 20 % wide: (220 - 200) / 200 and 40 / 200, as in the first scene with 10 /
  // 100 and 20 / 100.
  moved.cells[0].blur_rects[0].rect = {220, 20, 40, 40};
  tr.advance(moved, out);
  moved.time = 1.1;
  ASSERT_TRUE(tr.advance(moved, out));        // drawn at 87.5 % of the way
  ASSERT_TRUE(tr.advance(at(1.15, {}), out));  // gone: it stays where it was last drawn
  ASSERT_EQ(out.cells.size(), 1u);
  const CanvasCell& gone = out.cells[0];
  // The window was last drawn at 1.1, at 0.875 × 200 = 175. The glide does not go on after
  // removal, although the frame at 1.15 is later.
  EXPECT_NEAR(gone.frame.x, 175.0f, 1e-3f);
  EXPECT_NEAR(gone.frame.w, 187.5f, 1e-3f);
  // The region keeps its place inside the window: 10 % in, 20 % wide.
  EXPECT_NEAR(gone.blur_rects[0].rect.x, 175.0f + 0.1f * 187.5f, 1e-3f);
  // The region follows the drawn frame, not the target: 193.75 from the left and 37.5 wide, so the
  // blur still covers the same part of the window as it fades.
  EXPECT_NEAR(gone.blur_rects[0].rect.w, 0.2f * 187.5f, 1e-3f);
}

TEST(FrameDriverTest, InstantScenesResetAndFadingTexturesSurvivePruning) {
  testing::FakeGpu fake;
  CanvasCompositor c(nullptr, fake, 1920, 1080);
  const std::vector<std::uint8_t> px(64, 255);
  ASSERT_TRUE(c.upload_source_frame(SourceKey::own(1), {4, 4, 16, px}));
  ASSERT_TRUE(c.render_scene(at(1.0, {{1, 0}}), {}));
  // Has to follow the upload, because a new frame would clear the mark again.
  c.source_textures().mark_stale(1);
  ASSERT_TRUE(c.render_scene(at(1.05, {}), {}));
  EXPECT_TRUE(c.frame_stats().animating);
  EXPECT_NE(c.source_textures().lookup(SourceKey::own(1)), nullptr) << "still fading out";
  // The fade began at 1.05 and lasts 0.2 s, so by 1.3 it is over and the stale texture is freed in
  // this render.
  ASSERT_TRUE(c.render_scene(at(1.3, {}), {}));
  EXPECT_FALSE(c.frame_stats().animating);
  EXPECT_EQ(c.source_textures().lookup(SourceKey::own(1)), nullptr);

  ASSERT_TRUE(c.render_scene(at(2.0, {{2, 0}}), {}));
  // Window 2 is gone from this scene and would normally fade out. An instant scene drops all
  // transition state instead, so the next scene counts as a first frame.
  CanvasScene holding = at(2.1, {});
  holding.instant = true;
  holding.holding = true;
  ASSERT_TRUE(c.render_scene(holding, {}));
  EXPECT_TRUE(c.transitions().empty());
  ASSERT_TRUE(c.render_scene(at(2.2, {{2, 0}}), {}));
  EXPECT_FALSE(c.frame_stats().animating) << "after an instant scene windows appear at once";
}

}  // namespace
}  // namespace brelvano::compositor
