/*
 * Checks how a session, settings and a time become a scene, and how a window's frame size feeds
 * back into the session. Time is passed in as a number, so no clock is involved, but the session
 * keeps state between calls, such as the last click and the running layout transition, which makes
 * the order of calls matter. The pointer is mapped from screen to canvas first and given to the
 * scene builder as a finished position. The sync tests look at the return value, the session and
 * the events sent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../runtime/canvas/scene_assembly.hpp"
#include "../runtime/canvas/source_sync.hpp"
#include "brelvano/core/layout.hpp"

namespace brelvano::app {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// True while the session holds a layout cached for display. The transition test expects none while
// the layout is at rest, before and after a glide.
bool LockedSessionViewHasCache(const core::Session& session) {
  return core::LockedSessionView(session)->displayCache.has_value();
}

TEST(SceneBlurRectTest, RegionsAreNormalisedIntoTheFittedRect) {
  const core::Rect f{100, 50, 400, 200};
  struct Case {
    const char* name;
    core::Rect region;
    compositor::Rect expected;
  };
  // The plain region gives x = 100 + 0.25 × 400 = 200 and y = 50 + 0.5 × 200 = 150. The flipped
  // one starts at 0.75 - 0.5 = 0.25 and lands on the same rectangle. The clamped one reaches from
  // -0.5 to 1.5 across and is cut to the full width of 400. A refused region comes back empty at
  // the corner of the fitted rectangle, as with 0.001 × 400 = 0.4 pixels of width.
  const Case cases[] = {
      {"plain", {0.25f, 0.5f, 0.5f, 0.25f}, {200, 150, 200, 50}},
      {"too narrow", {0.1f, 0.1f, 0.001f, 0.5f}, {100, 50, 0, 0}},
      {"negative width flips", {0.75f, 0.5f, -0.5f, 0.25f}, {200, 150, 200, 50}},
      {"not finite", {kNaN, 0.1f, 0.5f, 0.5f}, {100, 50, 0, 0}},
      {"clamped", {-0.5f, 0.5f, 2.0f, 1.0f}, {100, 150, 400, 100}},
  };
  for (const auto& c : cases) EXPECT_EQ(blur_rect_in(c.region, f), c.expected) << c.name;
}

// With n = 0 the session is live but has no cells, which suits the click and ink tests.
core::Session live_session_with_sources(int n) {
  core::Session s = core::new_session(1920, 1080);
  s.status = core::SessionStatus::Live;
  for (int i = 0; i < n; ++i) {
    (void)core::add_session_source(s, 100 + i, "App", "Window " + std::to_string(i), {}, std::nullopt);
  }
  return s;
}

TEST(ScenePointerTest, ThePointerIsDrawnOnlyOverASharedWindowThatNothingCovers) {
  core::Session session = live_session_with_sources(1);
  const std::uint32_t id = session.sources[0].id;
  session.relatedWindows[id] = core::RelatedWindows{{{77, {300, 300, 100, 100}}}, {200, 200, 400, 300}};
  const core::Settings settings;
  const auto placements = core::compute_layout(session, settings);
  ASSERT_EQ(placements.size(), 1u);
  const core::Rect f = placements[0].rect;
  // The source window and its related window, nothing over them: the middle of the window.
  auto uncovered = std::make_shared<std::vector<PointerHitWindow>>(std::vector<PointerHitWindow>{
      {1, id, {300, 300, 100, 100}}, {1, id, {200, 200, 400, 300}}});
  // The list runs front to back and the first window holding the point decides. (400, 350) is
  // halfway across the source window in both directions.
  const auto mapped = map_pointer(session, settings, {400, 350, false}, uncovered);
  ASSERT_TRUE(mapped.has_value());
  EXPECT_FLOAT_EQ(mapped->first, f.x + 0.5f * f.w);
  EXPECT_FLOAT_EQ(mapped->second, f.y + 0.5f * f.h);
  // Over the related window: still mapped through the source window's frame.
  EXPECT_TRUE(map_pointer(session, settings, {350, 350, false}, uncovered).has_value());
  // Another application's window in front hides it.
  auto hits = std::make_shared<std::vector<PointerHitWindow>>(
      std::vector<PointerHitWindow>{{0, 0, {350, 300, 200, 200}}, {1, id, {200, 200, 400, 300}}});
  // The window in front spans x 350 to 550 and y 300 to 500. It holds (400, 350) and belongs to no
  // source, so the pointer goes; (250, 250) lies beside it and reaches the shared window.
  EXPECT_FALSE(map_pointer(session, settings, {400, 350, false}, hits).has_value());
  EXPECT_TRUE(map_pointer(session, settings, {250, 250, false}, hits).has_value());
  // Outside every window.
  EXPECT_FALSE(map_pointer(session, settings, {10, 10, false}, uncovered).has_value());
  // No list (no poll worker, or it ended): the pointer is in no source, even over the window.
  EXPECT_FALSE(map_pointer(session, settings, {400, 350, false}, nullptr).has_value());
  EXPECT_FALSE(map_pointer(session, settings, {400, 350, false},
                           std::make_shared<std::vector<PointerHitWindow>>()).has_value());
}

TEST(ScenePointerTest, OneRingPerPressLastingAThirdOfASecond) {
  core::Session session = live_session_with_sources(0);
  bool down = false;
  // down belongs to the caller and carries the button state from one sample to the next. A press
  // is a change from up to down, so the sample at 1.2 leaves the click time at 1.0.
  record_click(session, PointerSample{0, 0, true}, down, 1.0);
  record_click(session, PointerSample{0, 0, true}, down, 1.2);  // held: no new press
  EXPECT_EQ(session.lastClickAt, 1.0);
  // A missing sample counts as button up, so a press after a gap is taken as a new one.
  record_click(session, std::nullopt, down, 1.3);
  EXPECT_FALSE(down);
  core::Settings settings;
  const auto ring_at = [&](double t) {
    return build_full_scene(session, settings, t, std::pair{10.0f, 10.0f}).pointer->click_progress;
  };
  ASSERT_TRUE(ring_at(1.1).has_value());
  // 0.1 s into a ring of 0.35 s is about 0.286. At 1.36 the ring is 0.36 s old and therefore over.
  EXPECT_NEAR(*ring_at(1.1), 0.1f / 0.35f, 1e-4);
  EXPECT_FALSE(ring_at(1.36).has_value());
  // ring_at dereferences the pointer, which is empty from here on, so the scene is checked
  // directly.
  settings.drawCursor = false;
  EXPECT_FALSE(build_full_scene(session, settings, 1.1, std::pair{10.0f, 10.0f}).pointer.has_value());
}

TEST(SceneInkTest, LaserKeepsHalfASecondAndFadesPenStaysWhenPersistent) {
  core::Session session = live_session_with_sources(0);
  core::InkStroke laser;
  laser.tool = core::InkTool::Laser;
  laser.id = 1;
  // Eleven points from 0.0 to 1.0 s of stroke time. The newest half second keeps 0.5 to 1.0 with
  // both ends, which makes the six expected below.
  for (int i = 0; i <= 10; ++i) laser.points.push_back({0.1f * i, 0.5f, 1.0f, 0.1f * i});
  laser.endedAt = 2.0;
  core::InkStroke pen;
  pen.id = 2;
  pen.persistent = true;
  pen.points = {{0.5f, 0.5f, 1.0f, 0.0f}};
  pen.endedAt = 0.0;
  session.ink.strokes = {laser, pen};
  const core::Settings settings;
  const auto scene = build_full_scene(session, settings, 2.25, std::nullopt);
  ASSERT_EQ(scene.ink.size(), 2u);
  EXPECT_EQ(scene.ink[0].points.size(), 6u);  // t 0.5 .. 1.0
  EXPECT_NEAR(scene.ink[0].alpha, 0.5f, 1e-5);  // 1 − 2 × 0.25
  EXPECT_EQ(scene.ink[1].alpha, 1.0f);
  // The laser's alpha reaches 0 half a second after its end, so at 100 s the persistent pen stroke
  // is left alone.
  EXPECT_EQ(build_full_scene(session, settings, 100.0, std::nullopt).ink.size(), 1u);
}

TEST(SceneTransitionTest, CellsGlideOverTheDurationAndPublishWhatIsShown) {
  core::Session session = live_session_with_sources(1);
  const core::Settings settings;
  auto first = build_full_scene(session, settings, 10.0, std::nullopt);
  EXPECT_TRUE(first.instant);
  EXPECT_FALSE(LockedSessionViewHasCache(session));
  (void)core::add_session_source(session, 200, "App", "Second", {}, std::nullopt);
  const auto start = build_full_scene(session, settings, 10.0, std::nullopt);
  // The call at 10.0 starts the glide for the new source, and the later calls carry it on from the
  // session. By 10.3 it is over and the new cell is opaque.
  const auto mid = build_full_scene(session, settings, 10.1, std::nullopt);
  const auto end = build_full_scene(session, settings, 10.3, std::nullopt);
  ASSERT_EQ(end.cells.size(), 2u);
  EXPECT_LT(mid.cells[1].opacity, 1.0f);
  EXPECT_GT(mid.cells[1].opacity, start.cells[1].opacity);
  EXPECT_EQ(end.cells[1].opacity, 1.0f);
  EXPECT_FALSE(LockedSessionViewHasCache(session));
  session.animateLayout = false;
  // Turning the animation off does not by itself make a scene instant while the layout stays the
  // same.
  EXPECT_FALSE(build_full_scene(session, settings, 10.4, std::nullopt).instant);
}

TEST(SceneHoldingTest, AStartingSoonCardDuringACallWithoutASession) {
  const core::Session idle = core::new_session(1920, 1080);
  core::Settings settings;
  EXPECT_FALSE(build_holding_scene(idle, settings, 0.0, false).card.has_value());
  EXPECT_EQ(build_holding_scene(idle, settings, 0.0, true).card, compositor::HoldingCard::StartingSoon);
  core::Session paused = idle;
  // A paused session that has already shared something shows its own card, even with a call
  // running.
  paused.status = core::SessionStatus::Paused;
  paused.hasShared = true;
  EXPECT_EQ(build_holding_scene(paused, settings, 0.0, true).card, compositor::HoldingCard::Paused);
}

TEST(SceneEqualityTest, NaNNeverEqualsAndZeroEqualsMinusZero) {
  compositor::CanvasScene a;
  compositor::CanvasScene b;
  EXPECT_TRUE(canvas_scene_eq(a, b));
  a.theme.cornerRadius = 0.0f;
  b.theme.cornerRadius = -0.0f;
  EXPECT_TRUE(canvas_scene_eq(a, b));
  // The comparison is by value and not by bytes: both times hold the same NaN, yet the scenes
  // differ. A scene with a NaN in it thus counts as changed.
  a.time = std::numeric_limits<double>::quiet_NaN();
  b.time = a.time;
  EXPECT_FALSE(canvas_scene_eq(a, b));
}

TEST(SourceSyncTest, WhenAWindowCountsAsReshaped) {
  struct Case {
    std::uint32_t w0, h0, w, h;
    bool reshaped;
  };
  // Even rounding counts as a reshape: 1240 × 800 = 992000 against 1200 × 827 = 992400. For the
  // pure rescale, 2400 × 800 and 1200 × 1600 are both 1920000. An old width of 0 has no ratio to
  // keep and counts too.
  const Case cases[] = {{1200, 800, 1600, 800, true},
                        {1200, 800, 1240, 827, true},
                        {1200, 800, 2400, 1600, false},
                        {1200, 800, 1200, 801, true},
                        {0, 800, 1200, 800, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(window_reshaped(c.w0, c.h0, c.w, c.h), c.reshaped) << c.w0 << "x" << c.h0 << " → " << c.w << "x" << c.h;
  }
}

// Keeps one text per source or session event in the order sent, so missing, extra and reordered
// ones show.
class CountingEvents final : public CanvasEvents {
 public:
  std::vector<std::string> sent;
  void source_state_changed(const core::SessionSource& s) override {
    sent.push_back(std::string("source ") + std::string(core::source_status_name(s.status.kind)));
  }
  void session_state_changed(const SessionState&) override { sent.push_back("session"); }
  void toast(const Toast&) override {}
};

TEST(SourceSyncTest, TheFirstFrameMakesASourceLiveAndAReshapeDropsItsFinishedPersistentInk) {
  auto events = std::make_shared<CountingEvents>();
  SourceSyncState state{std::make_shared<SessionCell>(live_session_with_sources(1)),
                        std::make_shared<Guarded<FramesMap>>(), std::make_shared<Guarded<RelatedFramesMap>>(),
                        events};
  const std::uint32_t id = state.session->value.sources[0].id;
  const core::Settings settings;
  EXPECT_TRUE(sync_source_frame_size(state, id, 1200, 800, settings));
  EXPECT_FALSE(sync_source_frame_size(state, id, 1200, 800, settings));
  // The second call with the same size added nothing. There is no session entry either: the return
  // value is what tells the caller that something changed.
  EXPECT_EQ(events->sent, (std::vector<std::string>{"source live"}));
  EXPECT_EQ(state.session->value.sources[0].frameSize, (core::FrameSize{1200, 800}));
  EXPECT_EQ(state.session->value.placements.size(), 1u);

  core::InkStroke finished;
  finished.scope = core::InkScope::of_source(id);
  finished.persistent = true;
  finished.endedAt = 1.0;
  core::InkStroke drawing = finished;
  drawing.endedAt.reset();
  core::InkStroke canvas_wide = finished;
  canvas_wide.scope = core::InkScope::canvas();
  // The first stroke alone meets the three conditions for removal: bound to this source,
  // persistent and ended. The other two each miss one.
  state.session->value.ink.strokes = {finished, drawing, canvas_wide};
  EXPECT_TRUE(sync_source_frame_size(state, id, 2400, 1600, settings));  // a rescale keeps it
  EXPECT_EQ(state.session->value.ink.strokes.size(), 3u);
  // Measured against the size before, 2400x1600, the ratio goes from 1.5 to 2, so the finished
  // stroke is dropped.
  EXPECT_TRUE(sync_source_frame_size(state, id, 3200, 1600, settings));
  EXPECT_EQ(state.session->value.ink.strokes.size(), 2u);
  EXPECT_FALSE(sync_source_frame_size(state, 999, 10, 10, settings));
}

}  // namespace
}  // namespace brelvano::app
