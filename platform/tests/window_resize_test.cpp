/*
 * Exercises window resizing from its pure parts up to the whole operation. The first tests feed
 * plain rectangles to the candidate matcher, the screen choice, the placement and the decoration
 * arithmetic. Settling is then tested on scripted readings, and the last group runs the full
 * resize over a fake window server: checks on trust and window state, one move and resize request,
 * then readings until the frame settles. Sleeps are recorded rather than slept, so their number
 * shows how many readings were taken.
 */
#include "brelvano/platform/window_resize.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <vector>

#include "brelvano/capture/fake_window_server.hpp"

namespace brelvano::platform {
namespace {

using namespace std::chrono_literals;
using K = WindowResizeError::Kind;
using Match = CandidateMatch::Kind;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---- The matcher

TEST(MatchWindowCandidate, TheRulesInOrder) {
  const core::Rect listed{100, 100, 800, 600};
  const core::Rect near{101.5f, 99, 802, 598};  // within 2 points on each value
  const core::Rect far{100, 100, 803, 600};     // 3 points wider
  struct Case {
    const char* name;
    std::optional<std::string> title;
    std::vector<WindowCandidate> candidates;
    CandidateMatch expected;
  };
  // The second part of each expected value is the index of the chosen candidate, and 0 when none
  // was chosen. The near frame differs from the listed one by 1.5, 1, 2 and 2 points and matches;
  // the far one is 3 points wider and does not. Titles come into play only when more than one
  // frame matches, and they must then single out exactly one candidate.
  const Case cases[] = {
      {"the number wins whatever its frame",
       "Notes",
       {{std::nullopt, "Notes", listed}, {42, "Other", core::Rect{0, 0, 5, 5}}},
       {Match::Found, 1}},
      {"the first of two with the number", "Notes", {{42, {}, {}}, {42, {}, {}}}, {Match::Found, 0}},
      {"a frame within 2 points", "Notes", {{std::nullopt, {}, near}}, {Match::Found, 0}},
      {"3 points off is no match", "Notes", {{std::nullopt, {}, far}}, {Match::NotFound, 0}},
      {"another number never matches by frame", "Notes", {{7, "Notes", listed}}, {Match::NotFound, 0}},
      {"no frame matches nothing", "Notes", {{std::nullopt, "Notes", std::nullopt}}, {Match::NotFound, 0}},
      {"no candidates", "Notes", {}, {Match::NotFound, 0}},
      {"two by frame, one title equal once trimmed",
       "  Notes ",
       {{std::nullopt, "Draft", listed}, {std::nullopt, "Notes\t", near}},
       {Match::Found, 1}},
      {"two by frame with titles equal once trimmed",
       "Notes",
       {{std::nullopt, " Notes", listed}, {std::nullopt, "Notes  ", near}},
       {Match::Ambiguous, 0}},
      {"two by frame, no title equal", "Notes", {{std::nullopt, "A", listed}, {std::nullopt, {}, near}},
       {Match::Ambiguous, 0}},
      {"two by frame, a listing name of spaces only",
       "   ",
       {{std::nullopt, "   ", listed}, {std::nullopt, "Notes", near}},
       {Match::Ambiguous, 0}},
      {"two by frame, no listing name", std::nullopt, {{std::nullopt, "A", listed}, {std::nullopt, "B", near}},
       {Match::Ambiguous, 0}},
      {"titles compare byte for byte", "notes", {{std::nullopt, "Notes", listed}, {std::nullopt, "notes", near}},
       {Match::Found, 1}},
  };
  for (const auto& c : cases) {
    // The number looked for is 42 in every row. A candidate carrying 42 wins outright, one
    // carrying another number is a different window whatever its frame, and one without a number
    // is judged by frame.
    EXPECT_EQ(match_window_candidate(42, listed, c.title, c.candidates), c.expected) << c.name;
  }
}

// ---- Screens and placement

ScreenFrame screen(float x, float y, float w, float h) { return {{x, y, w, h}, {x, y, w, h}, 1.0f}; }

TEST(DisplayForRect, LargestOverlapThenNearestCentre) {
  // The screens share the edge x = 1000 and have their centres at (500, 400) and (1500, 400).
  const std::vector<ScreenFrame> two{screen(0, 0, 1000, 800), screen(1000, 0, 1000, 800)};
  struct Case {
    const char* name;
    core::Rect rect;
    std::vector<ScreenFrame> screens;
    std::optional<std::size_t> expected;
  };
  // A rectangle from x = 900 to 1300 has 100 points on the first screen and 300 on the second, so
  // the second wins. The two ties go opposite ways: 200 points on each picks the later screen,
  // while a centre at x = 1000 that is equally far from both picks the earlier. In the last row
  // the centre (1005, 805) lies 405 points below one screen's centre and 495 above the other's.
  const Case cases[] = {
      {"no screens", {0, 0, 10, 10}, {}, std::nullopt},
      {"mostly on the second", {900, 0, 400, 300}, two, 1},
      {"mostly on the first", {700, 0, 400, 300}, two, 0},
      {"half on each: the later", {800, 100, 400, 300}, two, 1},
      {"on none, one screen", {5000, 5000, 10, 10}, {screen(0, 0, 1000, 800)}, 0},
      {"on none: the nearest centre", {2100, 100, 50, 50}, two, 1},
      {"on none, equally near: the earlier", {975, 2000, 50, 50}, two, 0},
      {"touching an edge overlaps nothing: the nearer centre",
       {1000, 800, 10, 10},
       {screen(0, 0, 1000, 800), screen(0, 900, 1000, 800)},
       0},
  };
  for (const auto& c : cases) {
    const auto chosen = display_for_rect(c.rect, c.screens);
    if (!c.expected) {
      EXPECT_FALSE(chosen) << c.name;
      continue;
    }
    ASSERT_TRUE(chosen) << c.name;
    // The chosen value is a whole screen and not an index, so the expected index is turned into
    // its screen before comparing.
    EXPECT_EQ(*chosen, c.screens[*c.expected]) << c.name;
  }
}

TEST(PlaceFrameOnScreen, CentredClampedAndWhole) {
  // The usable area starts at y = 25 and ends at x = 1440 and y = 900.
  const core::Rect area{0, 25, 1440, 875};
  struct Case {
    const char* name;
    core::Rect area;
    float cx, cy, w, h;
    core::Rect expected;
  };
  // Centring gives 720 - 400 = 320 and 462.5 - 300 = 162.5, which rounds to 163. At the right
  // edge, 1400 - 150 = 1250 would end at 1550, so x falls back to 1440 - 300 = 1140. Above the
  // top, 0 - 100 = -100 is raised to 25. A frame larger than the area keeps its size and overflows
  // at the right or bottom, because the low edge is the one that must stay visible.
  const Case cases[] = {
      {"centred", area, 720, 462.5f, 800, 600, {320, 163, 800, 600}},
      {"wider than the area: the left edge wins", {10.5f, 0, 1440, 900}, 720, 450, 2000, 400, {11, 250, 2000, 400}},
      {"taller than the area: the top edge wins", area, 720, 450, 400, 2000, {520, 25, 400, 2000}},
      {"a size of 0.4 becomes 1", area, 100, 100, 0.4f, 0.4f, {100, 100, 1, 1}},
      {"a NaN size becomes 1", area, 100, 100, kNaN, kNaN, {100, 100, 1, 1}},
      {"sizes round half away from zero", area, 720, 450, 100.5f, 99.5f, {670, 400, 101, 100}},
      {"near the right edge moves left until it fits", area, 1400, 450, 300, 200, {1140, 350, 300, 200}},
      {"above the top moves down", area, 700, 0, 300, 200, {550, 25, 300, 200}},
      {"a NaN centre takes the low edge", area, kNaN, kNaN, 300, 200, {0, 25, 300, 200}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(place_frame_on_screen(c.area, c.cx, c.cy, c.w, c.h), c.expected) << c.name;
  }
}

TEST(InsideDecorations, TheVisibleFrameLessTheManagersFrame) {
  // The four insets are the two sides, then top and bottom: y is 25 + 20 = 45, the width 1440 - 2
  // = 1438 and the height 875 - 25 = 850. In the next check the sides take 16 of 10 points, and
  // the width stops at 0 instead of turning negative.
  EXPECT_EQ(inside_decorations({0, 25, 1440, 875}, {1, 1, 20, 5}), (core::Rect{1, 45, 1438, 850}));
  EXPECT_EQ(inside_decorations({0, 0, 10, 10}, {8, 8, 0, 0}), (core::Rect{8, 0, 0, 10}));
}

// ---- Settling

struct ScriptedReads {
  // Must hold at least one entry before the first call, because front() on an empty deque is
  // undefined.
  std::deque<std::optional<core::Rect>> readings;
  int reads = 0;
  std::optional<core::Rect> operator()() {
    ++reads;
    auto r = readings.front();
    // The last reading stays in place and repeats for as long as it is asked for, so a one-entry
    // script stands for a window that never changes.
    if (readings.size() > 1) readings.pop_front();
    return r;
  }
};

// Stands in for real waiting. The sleeper it hands out points back at this object, so the object
// has to stay where it is and outlive every call of that sleeper.
struct SleepCount {
  std::vector<std::chrono::milliseconds> sleeps;
  Sleeper sleeper() {
    return [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
  }
};

TEST(SettleWindowFrame, OnScriptedReadings) {
  const core::Rect before{0, 0, 400, 300};
  const core::Rect target{100, 100, 700, 500};
  // It falls 2 points short of the target's height, as when a manager grants only part of a
  // request, so it does not end the wait at once the way the target does.
  const core::Rect partial{100, 100, 700, 498};
  struct Case {
    const char* name;
    std::vector<std::optional<core::Rect>> readings;
    std::optional<core::Rect> expected;
    std::size_t sleeps;
  };
  // Settling ends on a reading close to the target, here up to 0.8 points off, or on two equal
  // readings that differ from the old frame. So before, before, partial, partial takes 4 readings
  // and 3 sleeps, while before, before, target stops after 2. Two equal readings at the old frame
  // prove nothing, since the manager may not have acted yet. After 10 sleeps the last reading is
  // returned, even if it is empty.
  const Case cases[] = {
      {"on target at once: no sleep", {core::Rect{100.5f, 99.5f, 700.8f, 500}}, core::Rect{100.5f, 99.5f, 700.8f, 500}, 0},
      {"two readings at the old frame, then the new one", {before, before, partial, partial}, partial, 3},
      {"the old frame, then the target", {before, before, target}, target, 2},
      {"never moves: 10 sleeps", {before}, before, 10},
      {"still changing: 10 sleeps and the last reading",
       {core::Rect{1, 0, 400, 300}, core::Rect{2, 0, 400, 300}, core::Rect{3, 0, 400, 300}, core::Rect{4, 0, 400, 300},
        core::Rect{5, 0, 400, 300}, core::Rect{6, 0, 400, 300}, core::Rect{7, 0, 400, 300}, core::Rect{8, 0, 400, 300},
        core::Rect{9, 0, 400, 300}, core::Rect{10, 0, 400, 300}, core::Rect{11, 0, 400, 300}},
       core::Rect{11, 0, 400, 300}, 10},
      {"unreadable", {std::nullopt}, std::nullopt, 10},
  };
  for (const auto& c : cases) {
    ScriptedReads reads{{c.readings.begin(), c.readings.end()}};
    SleepCount sleeps;
    // Passing the reader by std::ref makes the call advance and count in this very object; a copy
    // would leave the count here at 0.
    const auto settled = settle_window_frame(std::ref(reads), target, before, sleeps.sleeper());
    EXPECT_EQ(settled, c.expected) << c.name;
    EXPECT_EQ(sleeps.sleeps.size(), c.sleeps) << c.name;
    // One reading comes before any sleep and one after each sleep, so 10 sleeps mean 11 readings.
    EXPECT_EQ(reads.reads, static_cast<int>(c.sleeps) + 1) << c.name;
    for (auto d : sleeps.sleeps) EXPECT_EQ(d, 40ms) << c.name;
  }
}

// ---- Resizing over the fake window server

// One window of process 321 on a fake desktop.
struct Desk {
  static constexpr capture::WindowId kWindow = 0x400007;
  Desk() {
    capture::WindowDescription d;
    d.number = kWindow;
    d.owner_pid = 321;
    d.on_screen = true;
    d.bounds = {0, 0, 400, 300};
    d.name = "Notes";
    server.describe(d);
  }
  // Edits a copy and describes it again, which keeps the fields the caller does not touch. The
  // window must still be listed, because the lookup result is dereferenced unchecked.
  void change(const std::function<void(capture::WindowDescription&)>& edit) {
    auto d = *server.find_window(kWindow);
    edit(d);
    server.describe(d);
  }
  capture::FakeWindowServer server;
  SleepCount sleeps;
};

// Inheriting the desk gives each test its own server and sleep record, and a test that needs
// several desks can still build more of them.
class ResizeOverFake : public ::testing::Test, public Desk {
 protected:
  void TearDown() override { set_trust_seam_for_testing(std::nullopt); }
  const core::Rect target{100, 100, 700, 500};
};

TEST_F(ResizeOverFake, AnObedientManagerReachesTheTargetWithOneRequest) {
  const auto outcome = resize_window_via_accessibility(server, kWindow, target, sleeps.sleeper());
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->actual, target);
  EXPECT_EQ(outcome->before, (core::Rect{0, 0, 400, 300}));
  ASSERT_EQ(server.move_resizes.size(), 1u);
  EXPECT_EQ(server.move_resizes[0].frame, (capture::WindowFrame{100, 100, 700, 500}));
  // The first reading is already on target, so nothing is waited for.
  EXPECT_TRUE(sleeps.sleeps.empty());
}

TEST_F(ResizeOverFake, ChecksComeInOrderAndBeforeAnyRequest) {
  struct Case {
    const char* name;
    std::function<void(Desk&)> arrange;
    K expected;
  };
  // The order is trust, gone, full screen, minimised. Rows that break two conditions at once pin
  // it down: an untrusted caller with a forgotten window must hear AccessibilityDenied, and a
  // window both full screen and minimised must give FullScreen.
  const Case cases[] = {
      {"untrusted", [](Desk&) { set_trust_seam_for_testing(TrustSeam{[] { return false; }, {}}); },
       K::AccessibilityDenied},
      {"untrusted comes before gone",
       [](Desk& t) {
         set_trust_seam_for_testing(TrustSeam{[] { return false; }, {}});
         t.server.forget(kWindow);
       },
       K::AccessibilityDenied},
      {"gone", [](Desk& t) { t.server.forget(kWindow); }, K::Gone},
      {"full screen before minimised",
       [](Desk& t) {
         t.change([](auto& d) {
           d.fullscreen = true;
           d.minimized = true;
         });
       },
       K::FullScreen},
      {"minimised", [](Desk& t) { t.change([](auto& d) { d.minimized = true; }); }, K::Minimized},
  };
  for (const auto& c : cases) {
    // Rows forget or alter the window, so each gets its own desk and cannot disturb the next.
    Desk fresh;
    c.arrange(fresh);
    const auto outcome = resize_window_via_accessibility(fresh.server, kWindow, target, fresh.sleeps.sleeper());
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error().kind(), c.expected) << c.name;
    EXPECT_TRUE(fresh.server.move_resizes.empty()) << c.name << ": no request was made";
    // TearDown runs only after the whole loop, so trust has to be restored here or the later rows
    // would all end in AccessibilityDenied. If an assertion leaves the loop early, TearDown does
    // it.
    set_trust_seam_for_testing(std::nullopt);
  }
}

TEST_F(ResizeOverFake, AnUnknownPidIsALiveWindow) {
  // A process number of 0 means unknown and must not be read as a missing window: the resize goes
  // through, and resolving passes the 0 on.
  change([](auto& d) { d.owner_pid = 0; });
  const auto outcome = resize_window_via_accessibility(server, kWindow, target, sleeps.sleeper());
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->actual, target);
  ASSERT_TRUE(resolve_resize_target(server, kWindow));
  EXPECT_EQ(resolve_resize_target(server, kWindow)->pid, 0);
}

TEST_F(ResizeOverFake, BadWindowOnTheRequestIsGone) {
  // The window passed the checks but the request found it missing, as when it closes in between.
  // That is reported as Gone and not as a refusal.
  server.set_move_resize_result(std::unexpected(capture::CaptureError::window_not_found(kWindow)));
  const auto outcome = resize_window_via_accessibility(server, kWindow, target, sleeps.sleeper());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), K::Gone);
}

TEST_F(ResizeOverFake, AnotherXErrorIsRefusedUnlessTheWindowStillMoved) {
  server.set_move_resize_result(std::unexpected(capture::CaptureError::backend("X error 8 (BadMatch)")));
  // The error does not end the operation by itself; it becomes a refusal, with the server's text
  // kept, because the window stays at its old frame.
  const auto refused = resize_window_via_accessibility(server, kWindow, target, sleeps.sleeper());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), WindowResizeError::refused("X error 8 (BadMatch)"));
  EXPECT_EQ(refused.error().message(), "the app refused: X error 8 (BadMatch)");

  // The request failed, yet the window went 5 points: a success with the frame it reached.
  server.script_frames(kWindow, {{0, 0, 400, 300}, {5, 0, 400, 300}});
  // The failing result set above is still in force. The first scripted frame serves the checks and
  // becomes the old frame; the next reading has x = 5, and that movement outweighs the error.
  const auto moved = resize_window_via_accessibility(server, kWindow, target, sleeps.sleeper());
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->actual, (core::Rect{5, 0, 400, 300}));
}

TEST_F(ResizeOverFake, AManagerThatActsLateIsWaitedFor) {
  // The description read for the checks, two readings still at the old frame, then the
  // frame the manager allowed.
  server.script_frames(kWindow, {{0, 0, 400, 300}, {0, 0, 400, 300}, {0, 0, 400, 300}, {100, 100, 700, 498}});
  const auto outcome = resize_window_via_accessibility(server, kWindow, target, sleeps.sleeper());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->actual, (core::Rect{100, 100, 700, 498}));
  // After the checks' reading come old, old, new and new again, the last frame being repeated.
  // That is four readings with three sleeps between them.
  EXPECT_EQ(sleeps.sleeps.size(), 3u);
}

TEST_F(ResizeOverFake, ResolveGivesTheListingsViewOrGone) {
  change([](auto& d) {
    d.on_screen = false;
    d.minimized = true;
  });
  // Resolving only describes the window, so a minimised one is returned here although a resize
  // would turn it down.
  const auto t = resolve_resize_target(server, kWindow);
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, (ResizeTarget{"Notes", {0, 0, 400, 300}, 321, false, true, {}, {}}));
  server.forget(kWindow);
  EXPECT_EQ(resolve_resize_target(server, kWindow).error().kind(), K::Gone);
}

TEST(AccessibilityTrust, TrustedOnThisPlatformUnlessReplaced) {
  EXPECT_TRUE(accessibility_trusted());
  EXPECT_FALSE(prompt_accessibility_trust()) << "the prompt answers: no longer untrusted";
  int prompts = 0;
  // The seam's first function answers whether trust is held and the second answers the prompt. The
  // second refers to a local counter, so the seam must be cleared before this test returns.
  set_trust_seam_for_testing(TrustSeam{[] { return false; }, [&] {
                                         ++prompts;
                                         return true;
                                       }});
  EXPECT_FALSE(accessibility_trusted());
  EXPECT_TRUE(prompt_accessibility_trust());
  EXPECT_EQ(prompts, 1);
  // This test has no fixture to clean up after it, so it clears the seam itself.
  set_trust_seam_for_testing(std::nullopt);
  EXPECT_TRUE(accessibility_trusted());
}

}  // namespace
}  // namespace brelvano::platform
