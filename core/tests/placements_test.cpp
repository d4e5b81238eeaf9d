/*
 * Follows a session's sources to their rectangles on the canvas and back again: computing
 * placements, preferring a cached set while the layout animates, finding the source under a point,
 * and turning cells into freeform rectangles. The sessions are built in memory, mostly on a 1920 x
 * 1080 canvas with 16:9 pictures, so the expected positions can be worked out by hand. The last
 * tests cover what switching the layout does to the boost, the focus and the freeform list.
 */
#include "brelvano/core/placements.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "layout_matchers.hpp"

namespace brelvano::core {
namespace {

constexpr float placement_nan = std::numeric_limits<float>::quiet_NaN();

// The tests count on the new sources getting the ids 1, 2, 3 and so on in order. Window numbers
// start at 100 and differ, so no two sources share a window.
Session placements_session_with(std::size_t n, std::uint32_t w = 1920, std::uint32_t h = 1080) {
  Session s = new_session(w, h);
  for (std::size_t i = 0; i < n; ++i) {
    // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function that returns void.
    EXPECT_TRUE(add_session_source(s, 100 + i, "App", "Title", {}, std::nullopt));
    s.sources.back().frameSize = FrameSize{1600, 900};
  }
  return s;
}

LayoutSettings placements_no_badge() {
  LayoutSettings s;
  s.badgeEnabled = false;
  return s;
}

TEST(HitTest, EdgesAndOverlaps) {
  Session s = placements_session_with(2);
  s.layout = LayoutKind::Freeform;
  // Two 480 x 270 cells sharing the edge x = 960, each filled by its 16:9 picture.
  s.freeform = {{{0.25f, 0.25f, 0.25f, 0.25f}, 1}, {{0.5f, 0.25f, 0.25f, 0.25f}, 2}};
  const auto p = compute_layout(s, placements_no_badge());
  ASSERT_EQ(p.size(), 2u);
  const Rect a = p[0].rect;
  const Rect b = p[1].rect;
  // This must hold exactly, because b.x serves below as a point on both edges: 480 + 480 = 960.
  ASSERT_EQ(a.x + a.w, b.x);

  // On the shared edge the cell that starts there wins.
  CanvasHit hit = hit_test_canvas_point(s, placements_no_badge(), b.x, b.y + 1);
  EXPECT_EQ(hit.source, 2u);
  EXPECT_EQ(hit.scope, InkScope::of_source(2));
  EXPECT_EQ(hit.x, 0.0f);
  // The top-left corner is inside, the right and bottom edges are outside.
  hit = hit_test_canvas_point(s, placements_no_badge(), a.x, a.y);
  EXPECT_EQ(hit.source, 1u);
  hit = hit_test_canvas_point(s, placements_no_badge(), b.x + b.w, b.y + 1);
  EXPECT_FALSE(hit.source);
  EXPECT_TRUE(hit.scope.is_canvas());
  // A miss reports the point as a fraction of the whole canvas: (960 + 480) / 1920 = 0.75.
  EXPECT_FLOAT_EQ(hit.x, (b.x + b.w) / 1920.0f);
  hit = hit_test_canvas_point(s, placements_no_badge(), a.x + 1, a.y + a.h);
  EXPECT_FALSE(hit.source);
  // Inside a cell the point is normalised to its fitted rectangle.
  hit = hit_test_canvas_point(s, placements_no_badge(), a.x + a.w * 0.25f, a.y + a.h * 0.5f);
  EXPECT_EQ(hit.source, 1u);
  EXPECT_FLOAT_EQ(hit.x, 0.25f);
  EXPECT_FLOAT_EQ(hit.y, 0.5f);

  // Overlapping rectangles: the later placement wins.
  s.freeform = {{{0.25f, 0.25f, 0.25f, 0.25f}, 1}, {{0.3f, 0.3f, 0.25f, 0.25f}, 2}};
  const auto q = compute_layout(s, placements_no_badge());
  const float x = q[1].rect.x + 1;
  const float y = q[1].rect.y + 1;
  // Makes sure the point really lies in both rectangles: the second starts at 0.3 * 1920 = 576, so
  // x is about 577, left of the first one's right edge at 960.
  ASSERT_LT(x, q[0].rect.x + q[0].rect.w);
  EXPECT_EQ(hit_test_canvas_point(s, placements_no_badge(), x, y).source, 2u);
}

TEST(HitTest, MissesGiveTheCanvasFraction) {
  Session s = placements_session_with(0);
  CanvasHit hit = hit_test_canvas_point(s, placements_no_badge(), 960, 270);
  EXPECT_TRUE(hit.scope.is_canvas());
  EXPECT_FALSE(hit.source);
  EXPECT_EQ(hit.x, 0.5f);
  EXPECT_EQ(hit.y, 0.25f);
  // With a canvas width of 0 both fractions become 0, even y, which the height of 1080 alone would
  // have put at 0.25.
  Session zero = placements_session_with(0, 0, 1080);
  hit = hit_test_canvas_point(zero, placements_no_badge(), 960, 270);
  EXPECT_EQ(hit.x, 0.0f);
  EXPECT_EQ(hit.y, 0.0f);
  // Points that are not numbers never produce a NaN fraction.
  hit = hit_test_canvas_point(placements_session_with(2), placements_no_badge(), placement_nan,
                              std::numeric_limits<float>::infinity());
  EXPECT_TRUE(hit.scope.is_canvas());
  EXPECT_EQ(hit.x, 0.0f);
  EXPECT_EQ(hit.y, 0.0f);
}

TEST(SessionPlacements, TheDisplayCacheIsUsedOnlyWhileItsTargetMatches) {
  Session s = placements_session_with(2);
  const auto computed = compute_layout(s, placements_no_badge());
  EXPECT_EQ(session_placements(s, placements_no_badge()), computed);  // no cache yet

  // One small placement, unlike the two computed ones, so the result shows which set was returned.
  const std::vector<Placement> shown = {{{0, 0, 10, 10}, {1, 1, 8, 8}, 1}};
  {
    // The cache is reached through the locked view. The block ends the view, and with it the lock,
    // before the session is read again.
    const LockedSessionView view(s);
    view->displayCache = DisplayCache{computed, shown};
  }
  EXPECT_EQ(session_placements(s, placements_no_badge()), shown);
  // During the animation hit testing uses the cells as drawn.
  EXPECT_EQ(hit_test_canvas_point(s, placements_no_badge(), 5, 5).source, 1u);

  // With animation off the cache is ignored although its target still matches.
  s.animateLayout = false;
  EXPECT_EQ(session_placements(s, placements_no_badge()), computed);
  s.animateLayout = true;

  // A target that differs (the layout changed), or holds a NaN, is not used.
  std::vector<Placement> stale = computed;
  // A shift of a thousandth of a pixel is enough to make the target stale, so a match must not
  // allow that much tolerance.
  stale[0].rect.x += 0.001f;
  {
    const LockedSessionView view(s);
    view->displayCache = DisplayCache{stale, shown};
  }
  EXPECT_EQ(session_placements(s, placements_no_badge()), computed);
  stale = computed;
  // The earlier case changed a rect; this one changes a cell, so both have to be compared.
  stale[1].cell.h = placement_nan;
  {
    const LockedSessionView view(s);
    view->displayCache = DisplayCache{stale, shown};
  }
  EXPECT_EQ(session_placements(s, placements_no_badge()), computed);
  stale = computed;
  // The entry that remains still equals its counterpart, so only a check of the length can tell
  // the two lists apart.
  stale.pop_back();
  {
    const LockedSessionView view(s);
    view->displayCache = DisplayCache{stale, shown};
  }
  EXPECT_EQ(session_placements(s, placements_no_badge()), computed);
}

TEST(SeedFreeform, UsesTheCellsNormalisedToTheLayoutAreaAndKeepsExistingEntries) {
  Session s = placements_session_with(3);
  LayoutSettings settings;  // badge on
  settings.frameInsets.top = 54;   // layout area (0, 54, 1920, 1026)
  // Set before seeding, so source 2 comes first in the list. Seeding must leave this entry alone
  // and append sources 1 and 3 behind it.
  ASSERT_TRUE(set_session_freeform_rect(s, 2, {0.1f, 0.2f, 0.3f, 0.4f}));
  const auto cells = compute_layout(s, settings);
  seed_freeform_rects(s, settings);
  ASSERT_EQ(s.freeform.size(), 3u);
  EXPECT_EQ(s.freeform[0].source, 2u);
  EXPECT_EQ(s.freeform[0].rect, (Rect{0.1f, 0.2f, 0.3f, 0.4f}));
  EXPECT_EQ(s.freeform[1].source, 1u);
  EXPECT_EQ(s.freeform[2].source, 3u);
  const Rect& c = cells[0].cell;  // the cell, not the fitted rect
  // The top inset of 54 leaves a height of 1080 - 54 = 1026. The offset is therefore taken from y
  // before dividing, while x and w use the full width.
  EXPECT_RECT(s.freeform[1].rect, c.x / 1920, (c.y - 54) / 1026, c.w / 1920, c.h / 1026);

  // Freeform planning of the seeded rectangles gives the same cells back.
  s.layout = LayoutKind::Freeform;
  // Drops the hand-set entry of source 2, so that the second seeding must give that source its
  // computed cell too. It runs with the freeform layout already chosen and only two entries in the
  // list.
  s.freeform.erase(s.freeform.begin());
  seed_freeform_rects(s, settings);
  const auto planned = compute_layout(s, settings);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_RECT(planned[i].cell, cells[i].cell.x, cells[i].cell.y, cells[i].cell.w,
                cells[i].cell.h);
  }

  // No layout area: no placements, so nothing is appended.
  Session none = placements_session_with(2);
  LayoutSettings full;
  // The inset takes the full canvas height and leaves an area of height 0.
  full.frameInsets.top = 1080;
  seed_freeform_rects(none, full);
  EXPECT_TRUE(none.freeform.empty());
}

TEST(SwitchLayout, FreeformSeedsFromAutoGridWhenComingFromFollowActive) {
  Session s = placements_session_with(3);
  s.layout = LayoutKind::FollowActive;
  s.activeSource = 2;
  // The expected cells come from a fresh session in its starting layout, because s itself has
  // already been set to FollowActive.
  const auto grid = compute_layout(placements_session_with(3), placements_no_badge());
  switch_session_layout(s, placements_no_badge(), LayoutKind::Freeform);
  EXPECT_EQ(s.layout, LayoutKind::Freeform);
  ASSERT_EQ(s.freeform.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s.freeform[i].source, grid[i].id);
    EXPECT_RECT(s.freeform[i].rect, grid[i].cell.x / 1920, grid[i].cell.y / 1080,
                grid[i].cell.w / 1920, grid[i].cell.h / 1080);
  }
}

TEST(SwitchLayout, EndsTheBoostAndFocusesTheFirstSourceForFocusFilmstrip) {
  Session s = placements_session_with(3);
  ASSERT_TRUE(boost_source(s, 3));
  switch_session_layout(s, placements_no_badge(), LayoutKind::FocusFilmstrip);
  EXPECT_FALSE(s.boost);
  EXPECT_FALSE(s.savedBoost);
  EXPECT_EQ(s.layout, LayoutKind::FocusFilmstrip);
  EXPECT_EQ(s.focus, 1u);
  // Changed by hand to show that the switch to the next layout keeps a focus that is already set.
  s.focus = 2;
  switch_session_layout(s, placements_no_badge(), next_layout(s.layout));
  EXPECT_EQ(s.layout, LayoutKind::FollowActive);
  EXPECT_EQ(s.focus, 2u);
  // With no source to pick, the focus has to stay empty rather than name an id that does not
  // exist.
  Session empty = placements_session_with(0);
  switch_session_layout(empty, placements_no_badge(), LayoutKind::FocusFilmstrip);
  EXPECT_FALSE(empty.focus);
}

}  // namespace
}  // namespace brelvano::core
