/*
 * Checks the display list and screen frames against one 1920x1080 screen, and how threads get
 * them. list_displays answers on whichever thread asks. window_resize::screens called from a
 * worker posts the question to the main loop, and falls back to the display frames when the post
 * is refused or stays unanswered.
 */
#include "brelvano/platform/display.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/gtk_fixture.hpp"

namespace brelvano::platform {
namespace {

using namespace testing;

TEST(DisplaysOnXvfb, OneMainDisplayOfTheScreenSize) {
  const auto displays = list_displays();
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_TRUE(displays[0].is_main);
  EXPECT_EQ(displays[0].bounds, (core::Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(displays[0].scale, 1.0f);
  std::vector<DisplayInfo> from_worker;
  std::thread([&] { from_worker = list_displays(); }).join();
  EXPECT_EQ(from_worker, displays) << "any thread";
}

TEST(ScreensOnXvfb, OnTheMainThreadTheWorkAreaIsTheVisibleFrame) {
  ensure_gtk();
  // openbox publishes a work area; with no panels it is the whole screen.
  const auto frames = window_resize::screens();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].frame, (core::Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(frames[0].visible_frame, frames[0].frame);
  EXPECT_EQ(highlight_screen_frames(), std::vector<core::Rect>{frames[0].visible_frame});
}

TEST(ScreensOnXvfb, AnsweredFromTheMainLoopWhenItRuns) {
  ensure_gtk();
  std::vector<ScreenFrame> got;
  std::thread worker([&] { got = window_resize::screens(); });
  // The worker waits inside screens() for this thread's loop, so the loop has to be pumped before
  // the join; joining first would leave the question unanswered until the fallback.
  ASSERT_TRUE(pump_until([&] { return !got.empty(); }));
  worker.join();
  EXPECT_EQ(got.size(), 1u);
}

TEST(ScreensOnXvfb, AMainThreadThatNeverAnswersFallsBackAfterTwoSeconds) {
  ensure_gtk();
  LogCapture log("brelvano_platform::window_resize::imp");
  std::vector<ScreenFrame> got;
  std::chrono::steady_clock::duration took{};
  std::thread([&] {
    const auto start = std::chrono::steady_clock::now();
    got = window_resize::screens([](std::function<void()>) { return true; });  // posted, never run
    took = std::chrono::steady_clock::now() - start;
  }).join();
  // Ten milliseconds of slack under the two-second wait; the upper bound is wide so that a slow
  // machine still passes.
  EXPECT_GE(took, std::chrono::milliseconds(1990));
  EXPECT_LT(took, std::chrono::seconds(20)) << "the fallback comes, not a hang";
  ASSERT_EQ(got.size(), 1u);
  // The fallback carries no separate work area, so both rectangles are the same.
  EXPECT_EQ(got[0].frame, got[0].visible_frame);
  std::thread([&] { got = window_resize::screens([](std::function<void()>) { return false; }); }).join();
  EXPECT_EQ(got.size(), 1u) << "a failed post falls back at once";
  std::thread([&] { got = window_resize::screens_job(); }).join();
  EXPECT_EQ(got.size(), 1u);
  // Both the timeout and the refused post fell back, yet the log holds one line: the warning is
  // not repeated for each fallback.
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"window_resize::screens off the main thread; using CG display frames"});
}

}  // namespace
}  // namespace brelvano::platform
