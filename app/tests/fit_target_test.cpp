// The frame asked for when one window is fitted, and the second try when its app holds it.
#include <gtest/gtest.h>

#include <string_view>

#include "runtime/window_size/fit_target.hpp"

namespace brelvano::app {
namespace {

// Runs tables of window, screen and cell sizes through compute_resize_target, then checks the
// frame size, the one-to-one flag, the pixel ratio and that the frame stays inside the visible
// area. A second table feeds limited_window_retry a target and the size the window really took,
// and expects a new size in the target's proportions. The cases share no state, and each names
// itself when it fails.
platform::ScreenFrame screen(float w, float h, float scale) { return {{0, 0, w, h}, {0, 0, w, h}, scale}; }

TEST(FitTarget, FrameSizesForCellsAndScreens) {
  const struct {
    std::string_view what;
    WindowSizeAction action;
    core::Rect window;
    platform::ScreenFrame screen;
    float cw, ch;
    float w, h;
    bool one_to_one;
    float ratio;
  } cases[] = {
      {"keeps the area at the cell's shape", WindowSizeAction::FitToCell, {0, 0, 1000, 800}, screen(1440, 875, 1), 1600,
       900, 1193, 671, false, 1600.0f / 1193.0f},
      {"a small window grows to the minimum", WindowSizeAction::FitToCell, {300, 300, 100, 100}, screen(1440, 875, 1), 500,
       500, 240, 240, false, 500.0f / 240.0f},
      {"a wide cell is clamped to 20:1", WindowSizeAction::FitToCell, {0, 0, 1000, 800}, screen(1440, 875, 1), 20, 1,
       1440, 72, false, 1.0f / 72.0f},
      {"a tall cell is clamped to 1:20", WindowSizeAction::FitToCell, {0, 0, 1000, 800}, screen(1440, 875, 1), 1, 30, 44,
       875, false, 1.0f / 44.0f},
      {"1:1 on a scale-2 screen", WindowSizeAction::Sharpest, {0, 0, 800, 600}, screen(1440, 875, 2), 1920, 1080, 960,
       540, true, 1.0f},
      {"1:1 bigger than the screen", WindowSizeAction::Sharpest, {0, 0, 800, 600}, screen(1440, 875, 1), 1920, 1080,
       1440, 810, false, 1920.0f / 1440.0f},
      {"1:1 smaller than a window can be", WindowSizeAction::Sharpest, {0, 0, 800, 600}, screen(1440, 875, 2), 300, 150,
       320, 160, false, 150.0f / 320.0f},
      {"an unusable scale counts as 1", WindowSizeAction::Sharpest, {0, 0, 800, 600}, screen(1440, 875, 0), 640, 480,
       640, 480, true, 0.0f},
  };
  for (const auto& c : cases) {
    const auto t = compute_resize_target(c.action, c.window, c.screen, c.cw, c.ch);
    // Sizes compare exactly because the expected frames are whole numbers: 1000×800 at 16:9 gives
    // a width of sqrt(800000 × 16 / 9) ≈ 1192.6, so 1193, and a height of 671.
    EXPECT_EQ(t.frame.w, c.w) << c.what;
    EXPECT_EQ(t.frame.h, c.h) << c.what;
    EXPECT_EQ(t.reaches_one_to_one, c.one_to_one) << c.what;
    EXPECT_NEAR(t.pixel_ratio, c.ratio, 1e-4) << c.what;
    const auto& v = c.screen.visible_frame;
    // The position has no expected value in the table, so this only requires all four edges to lie
    // within the visible frame; touching an edge passes.
    EXPECT_TRUE(t.frame.x >= v.x && t.frame.y >= v.y && t.frame.x + t.frame.w <= v.x + v.w &&
                t.frame.y + t.frame.h <= v.y + v.h)
        << c.what;
  }
}

TEST(FitTarget, TheTargetIsCentredOnTheWindowWhereTheScreenAllows) {
  // Window and cell are both 400×300, so neither area nor shape changes, and any shift of the
  // origin would come from the centring alone.
  const auto t = compute_resize_target(WindowSizeAction::FitToCell, {500, 300, 400, 300}, screen(1920, 1080, 1), 400, 300);
  EXPECT_EQ(t.frame, (core::Rect{500, 300, 400, 300}));
}

TEST(FitTarget, AWindowHeldAboveTheAskedSizeIsRetriedAtTheAskedAspect) {
  const core::Rect visible{0, 0, 1440, 875};
  const struct {
    std::string_view what;
    core::Rect target, actual;
    float w, h;
  } cases[] = {
      {"held at 800×600 when asked 16:9 smaller", {0, 0, 640, 360}, {100, 100, 800, 600}, 1067, 600},
      {"held narrower than asked", {0, 0, 800, 400}, {100, 100, 600, 400}, 600, 300},
      {"held taller, kept to the screen", {0, 0, 400, 800}, {0, 0, 400, 1000}, 438, 875},
  };
  for (const auto& c : cases) {
    // Asked for 640×360 but held at 800×600, the height of 600 stays and the width becomes 600 ×
    // 16 / 9 ≈ 1067. Asked 1:2 and held at 400×1000, the height is first cut to the visible 875,
    // giving a width of 437.5, rounded to 438.
    const auto n = limited_window_retry(c.target, c.actual, visible);
    EXPECT_EQ(n.w, c.w) << c.what;
    EXPECT_EQ(n.h, c.h) << c.what;
  }
}

}  // namespace
}  // namespace brelvano::app
