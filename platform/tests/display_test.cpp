/*
 * Pins the geometry that turns raw monitor records into displays, and displays into the screen
 * frames used for placing windows. Each test builds its monitors or rectangles by hand and
 * compares exact values, so no real display is asked. Monitor pixels go into
 * displays_from_monitors, come out as points relative to the main display, and pass from there to
 * screen_frames_of. The choice of a screen for a rectangle is tested separately, on plain
 * rectangles.
 */
#include "brelvano/platform/display.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace brelvano::platform {
namespace {

// The primary, listed second, moves to the front; 11 and 13 keep their order relative to each
// other.
TEST(DisplaysFromMonitors, PrimaryFirstOthersInServerOrder) {
  const MonitorInfo monitors[] = {
      {11, 1920, 0, 1280, 1024, false},
      {12, 0, 0, 1920, 1080, true},
      {13, -1280, 0, 1280, 1024, false},
  };
  const auto displays = displays_from_monitors(monitors, 1.0f);
  ASSERT_EQ(displays.size(), 3u);
  EXPECT_EQ(displays[0].id, 12u);
  EXPECT_TRUE(displays[0].is_main);
  EXPECT_EQ(displays[1].id, 11u);
  EXPECT_EQ(displays[2].id, 13u);
  EXPECT_FALSE(displays[1].is_main || displays[2].is_main);
  EXPECT_EQ(displays[2].bounds, (core::Rect{-1280, 0, 1280, 1024}));
}

TEST(DisplaysFromMonitors, DesktopOriginIsThePrimaryMonitorsTopLeft) {
  // The primary is to the right of and below a secondary: the root origin is the secondary's
  // corner, the desktop origin the primary's, so the secondary gets negative coordinates.
  const MonitorInfo monitors[] = {
      {1, 0, 0, 1440, 900, false},
      {2, 1440, 360, 1920, 1080, true},
  };
  const auto displays = displays_from_monitors(monitors, 1.0f);
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[0].bounds, (core::Rect{0, 0, 1920, 1080}));
  // Each corner has the primary's corner subtracted: 0 - 1440 = -1440 and 0 - 360 = -360.
  EXPECT_EQ(displays[1].bounds, (core::Rect{-1440, -360, 1440, 900}));
}

TEST(DisplaysFromMonitors, ScaleGivesPointsAndThePixelFrame) {
  const MonitorInfo monitors[] = {{5, 0, 0, 2880, 1800, true}, {6, 2880, 0, 1920, 1080, false}};
  const auto displays = displays_from_monitors(monitors, 2.0f);
  EXPECT_EQ(displays[0].bounds, (core::Rect{0, 0, 1440, 900}));
  EXPECT_EQ(displays[0].pixel_frame, (core::Rect{0, 0, 2880, 1800}));
  // Position and size are both divided by the scale: 2880 / 2 = 1440, 1920 / 2 = 960 and 1080 / 2
  // = 540. The pixel frame above stays undivided.
  EXPECT_EQ(displays[1].bounds, (core::Rect{1440, 0, 960, 540}));
  EXPECT_EQ(displays[0].scale, 2.0f);
}

TEST(DisplaysFromMonitors, UnusableScalesCountAsOneAndNoPrimaryMeansTheFirst) {
  const MonitorInfo monitors[] = {{7, 100, 50, 800, 600, false}, {8, 900, 50, 800, 600, false}};
  for (float scale : {0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    const auto displays = displays_from_monitors(monitors, scale);
    ASSERT_EQ(displays.size(), 2u);
    EXPECT_EQ(displays[0].scale, 1.0f);
    EXPECT_EQ(displays[0].id, 7u);
    EXPECT_TRUE(displays[0].is_main);
    EXPECT_EQ(displays[0].bounds, (core::Rect{0, 0, 800, 600}));
    // The first monitor stands in as primary, so its corner is the origin: 900 - 100 = 800 and 50
    // - 50 = 0.
    EXPECT_EQ(displays[1].bounds, (core::Rect{800, 0, 800, 600}));
  }
  EXPECT_TRUE(displays_from_monitors({}, 1.0f).empty());
}

TEST(ScreenFramesOf, VisibleFrameIsTheWholeDisplay) {
  const MonitorInfo monitors[] = {{1, 0, 0, 1920, 1080, true}};
  const auto frames = screen_frames_of(displays_from_monitors(monitors, 1.0f));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].frame, frames[0].visible_frame);
  EXPECT_EQ(frames[0].scale, 1.0f);
}

TEST(ScreenForRect, Rules) {
  const core::Rect left{0, 0, 1000, 800};
  const core::Rect right{1000, 0, 1000, 800};
  const core::Rect two[] = {left, right};
  struct Case {
    core::Rect rect;
    std::optional<core::Rect> want;
    const char* why;
  };
  // Containment is tried first, overlap second. The corner 999.5 lies on the left screen until it
  // is moved in to 1000.5. The rectangle at {900, -100} covers 100 by 100 on both screens, and a
  // tie goes to the later one.
  const Case cases[] = {
      {{1000, 100, 200, 200}, right, "a top-left corner on the left edge still picks that screen"},
      {{999.5f, 100, 200, 200}, right, "the corner moved in by one point lands on the right screen"},
      {{900, -100, 200, 200}, right, "no containing screen: equal overlap picks the later one"},
      {{-500, -500, 600, 600}, left, "no containing screen: the largest overlap"},
      {{5000, 5000, 10, 10}, right, "no overlap anywhere: the later of equal (zero) areas"},
  };
  for (const auto& c : cases) EXPECT_EQ(screen_for_rect(c.rect, two), c.want) << c.why;
  const core::Rect one[] = {left};
  EXPECT_EQ(screen_for_rect({5000, 5000, 10, 10}, one), left) << "one screen is always chosen";
  EXPECT_EQ(screen_for_rect(left, {}), std::nullopt);
}

}  // namespace
}  // namespace brelvano::platform
