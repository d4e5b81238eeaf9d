/*
 * Checks the layout planner against numbers worked out by hand, mostly on a 1920 by 1080 canvas
 * with 16 pixels of padding. A Session supplies the sources, layout kind, focus, active source and
 * boost, and LayoutSettings the padding, insets and badge. layout_frame turns canvas and settings
 * into the scaled areas, compute_layout gives each source a cell with its picture's rectangle
 * inside, and badge_rect places the badge. The last tests go through the full Settings and the
 * holding scene.
 */
#include "brelvano/core/layout.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "layout_matchers.hpp"

namespace brelvano::core {
namespace {

constexpr float layout_nan = std::numeric_limits<float>::quiet_NaN();

// Builds a session of n sources that share one frame size, or have none when frame is nullopt. The
// tests rely on the sources getting the ids 1 to n in order.
Session session_with(std::size_t n, std::uint32_t w = 1920, std::uint32_t h = 1080,
                     std::optional<FrameSize> frame = FrameSize{1920, 1080}) {
  Session s = new_session(w, h);
  for (std::size_t i = 0; i < n; ++i) {
    const auto id = add_session_source(s, 100 + i, "App", "Title", {}, std::nullopt);
    // EXPECT is used because the ASSERT macros return without a value, which a function returning
    // a Session cannot do.
    EXPECT_TRUE(id);
    s.sources.back().frameSize = frame;
  }
  return s;
}

LayoutSettings badge_top_right() { return {}; }
LayoutSettings no_badge() {
  LayoutSettings s;
  s.badgeEnabled = false;
  return s;
}

TEST(LayoutFrame, HdCanvasWithTheBadgeTopRight) {
  const LayoutFrame f = layout_frame(1920, 1080, badge_top_right());
  EXPECT_EQ(f.scale, 1.0f);
  // The badge sits one padding from the corner: 1920 - 340 - 16 = 1564. The obstacle is that box
  // grown by 16 on each side, so that pictures keep the same distance from the badge: 340 + 32 =
  // 372 wide and 54 + 32 = 86 high.
  EXPECT_RECT(*f.badgeBox, 1564, 16, 340, 54);
  EXPECT_RECT(f.inner, 16, 16, 1888, 1048);
  EXPECT_RECT(*f.obstacle, 1548, 0, 372, 86);
}

TEST(LayoutFrame, SmallCanvasScalesEveryLength) {
  // The scale is the canvas height over 1080, here 720 / 1080, so the badge shrinks to 226.67 by
  // 36 and the padding to 10.67.
  const LayoutFrame f = layout_frame(1280, 720, badge_top_right());
  EXPECT_NEAR(f.scale, 0.6667f, 1e-4f);
  EXPECT_RECT(*f.badgeBox, 1280 - 226.67f - 10.67f, 10.67f, 226.67f, 36);
  EXPECT_NEAR(f.padding, 10.67f, 0.01f);
}

TEST(LayoutFrame, BadgeCorners) {
  const Rect expected[] = {{16, 16, 340, 54},
                           {1564, 16, 340, 54},
                           {16, 1010, 340, 54},
                           {1564, 1010, 340, 54}};
  // The cast depends on the enum's order: top left, top right, bottom left, bottom right.
  for (std::uint8_t corner = 0; corner < 4; ++corner) {
    LayoutSettings s;
    s.badgePosition = static_cast<BadgePosition>(corner);
    const Rect& e = expected[corner];
    EXPECT_RECT(*layout_frame(1920, 1080, s).badgeBox, e.x, e.y, e.w, e.h);
  }
}

TEST(LayoutFrame, InsetsMoveTheLayoutAreaButNotTheBadge) {
  LayoutSettings s;
  s.frameInsets.top = 56;
  const LayoutFrame f = layout_frame(2560, 1440, s);
  const float scale = 1440.0f / 1080.0f;
  EXPECT_RECT(f.area, 0, 56 * scale, 2560, 1440 - 56 * scale);
  // The badge is measured from the canvas corner, so its top stays at 16 × 4/3 = 21.33, although
  // the layout area starts at 74.67.
  EXPECT_RECT(*f.badgeBox, 2560 - 340 * scale - 16 * scale, 16 * scale, 340 * scale, 54 * scale);
}

TEST(ComputeLayout, GridGoldenNumbersThroughThePlanner) {
  auto p = compute_layout(session_with(1), badge_top_right());
  ASSERT_EQ(p.size(), 1u);
  // The badge obstacle cuts the cell, and the part with the larger picture is kept. Below it a
  // 16:9 picture is 1738.67 by 978, while left of it the width of 1532 would allow a height of
  // only 861.75.
  EXPECT_RECT(p[0].cell, 16, 86, 1888, 978);
  EXPECT_RECT(p[0].rect, 90.67f, 86, 1738.67f, 978);

  p = compute_layout(session_with(2), badge_top_right());
  ASSERT_EQ(p.size(), 2u);
  // The right cell is not cut: a picture 526.5 high, centred in 1048, starts at 276.75, well below
  // the obstacle's edge at 86.
  EXPECT_RECT(p[1].rect, 968, 276.75f, 936, 526.5f);

  p = compute_layout(session_with(3), badge_top_right());
  EXPECT_RECT(p[0].cell, 968, 16, 936, 1048);

  p = compute_layout(session_with(4), badge_top_right());
  // The top right cell is only 516 high, so here the obstacle does cut it. From 86 to 532 leaves
  // 446, and 446 × 16/9 = 792.89 wide.
  EXPECT_RECT(p[1].rect, 1039.56f, 86, 792.89f, 446);

  p = compute_layout(session_with(5), badge_top_right());
  // Five sources make a row of three and a centred row of two. A cell is (1888 - 32) / 3 = 618.67
  // wide, so the lower row takes 1253.33 and starts at 16 + 317.33.
  EXPECT_RECT(p[3].cell, 333.33f, 548, 618.67f, 516);

  p = compute_layout(session_with(6), badge_top_right());
  EXPECT_EQ(p.size(), 6u);
}

TEST(ComputeLayout, FrameSizesGiveTheAspect) {
  Session s = session_with(1, 1920, 1080, std::nullopt);
  const auto unknown = compute_layout(s, no_badge());
  EXPECT_RECT(unknown[0].rect, 28.44f, 16, 1863.11f, 1048);  // planned as 16:9
  // A frame size with a zero side counts as square, unlike a missing one.
  s.sources[0].frameSize = FrameSize{0, 720};
  const auto square = compute_layout(s, no_badge());
  EXPECT_RECT(square[0].rect, 16 + (1888 - 1048) * 0.5f, 16, 1048, 1048);
  EXPECT_EQ(source_aspect(s.sources[0]), 1.0f);
  s.sources[0].frameSize = FrameSize{800, 600};
  EXPECT_EQ(source_aspect(s.sources[0]), 800.0f / 600.0f);
}

TEST(ComputeLayout, DegenerateInputsGiveAnEmptyListButTheBadgeRemains) {
  EXPECT_TRUE(compute_layout(session_with(0), badge_top_right()).empty());
  EXPECT_TRUE(badge_rect(session_with(0), badge_top_right()));

  // An inner area of 1 pixel or less either way.
  Session narrow = session_with(2, 33, 1080);
  EXPECT_TRUE(compute_layout(narrow, badge_top_right()).empty());
  const auto b = badge_rect(narrow, badge_top_right());
  ASSERT_TRUE(b);
  // The badge keeps its full width and its distance from the right edge, so on this narrow canvas
  // its left edge lies at -323.
  EXPECT_RECT(*b, 33 - 340 - 16, 16, 340, 54);

  // NaN, infinite or huge insets leave no area to plan in.
  LayoutSettings bad;
  bad.frameInsets.left = layout_nan;
  EXPECT_TRUE(compute_layout(session_with(3), bad).empty());
  bad.frameInsets.left = -std::numeric_limits<float>::infinity();  // "-1e39" in a theme
  EXPECT_TRUE(compute_layout(session_with(3), bad).empty());
  Session follow = session_with(2);
  follow.layout = LayoutKind::FollowActive;
  EXPECT_RECT(*badge_rect(follow, bad), 1564, 16, 340, 54);  // the corner box, not the strip
  // The left inset is reset so that the huge top inset alone accounts for the empty result.
  bad.frameInsets.left = 0;
  bad.frameInsets.top = 1e30f;
  EXPECT_TRUE(compute_layout(session_with(3), bad).empty());

  // Zero canvas height: no scale, no badge.
  EXPECT_FALSE(badge_rect(session_with(1, 1920, 0), badge_top_right()));
  EXPECT_TRUE(compute_layout(session_with(1, 1920, 0), badge_top_right()).empty());
  EXPECT_FALSE(badge_rect(session_with(1), no_badge()));
}

TEST(ComputeLayout, BoostShowsOneSourceAndAStaleBoostIsIgnored) {
  Session s = session_with(3);
  s.layout = LayoutKind::FocusFilmstrip;
  ASSERT_TRUE(boost_source(s, 2));
  // A boost overrides the layout kind: the source gets the same cell as a single source in the
  // grid, and the others get no placement.
  auto p = compute_layout(s, badge_top_right());
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].id, 2u);
  EXPECT_RECT(p[0].cell, 16, 86, 1888, 978);

  s.boost = 42;  // a source that is gone
  p = compute_layout(s, badge_top_right());
  EXPECT_EQ(p.size(), 3u);
}

TEST(FocusFilmstrip, ThreeSourcesKeepTheBottomStrip) {
  Session s = session_with(3);
  s.layout = LayoutKind::FocusFilmstrip;
  const auto p = compute_layout(s, badge_top_right());
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].id, 1u);
  // Of the 1048 pixels of height, 16 go to the gap and the rest is split 80 to 20: 825.6 for the
  // main cell and 206.4 for the strip. The main cell ends at 1548, because the part left of the
  // badge shows a larger picture than the part below it.
  EXPECT_RECT(p[0].cell, 16, 16, 1532, 825.6f);
  EXPECT_RECT(p[1].cell, 16, 857.6f, 936, 206.4f);
  EXPECT_RECT(p[2].cell, 968, 857.6f, 936, 206.4f);
  EXPECT_RECT(p[1].rect, 16 + (936 - 366.93f) * 0.5f, 857.6f, 366.93f, 206.4f);
  EXPECT_NEAR(p[2].rect.w, 366.9f, 0.05f);
}

TEST(FocusFilmstrip, ResultIsInSessionOrderWhateverTheMainSource) {
  Session s = session_with(3);
  s.layout = LayoutKind::FocusFilmstrip;
  s.focus = 3;
  const auto p = compute_layout(s, badge_top_right());
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].id, 1u);
  EXPECT_EQ(p[1].id, 2u);
  EXPECT_EQ(p[2].id, 3u);
  // The focus decides who gets the main cell, not the place in the result. The other sources fill
  // the strip from the left in session order.
  EXPECT_RECT(p[2].cell, 16, 16, 1532, 825.6f);  // the main cell
  EXPECT_RECT(p[0].cell, 16, 857.6f, 936, 206.4f);
  EXPECT_RECT(p[1].cell, 968, 857.6f, 936, 206.4f);

  // A focus that is gone falls back to the first source; one source fills the inner area.
  s.focus = 99;
  EXPECT_RECT(compute_layout(s, badge_top_right())[0].cell, 16, 16, 1532, 825.6f);
  Session one = session_with(1);
  one.layout = LayoutKind::FocusFilmstrip;
  EXPECT_RECT(compute_layout(one, badge_top_right())[0].cell, 16, 86, 1888, 978);
}

TEST(FocusFilmstrip, TallSourcesTakeTheSideStrip) {
  // Portrait windows show far more picture beside the main cell than below it.
  Session s = session_with(3, 1920, 1080, FrameSize{1080, 1920});
  s.layout = LayoutKind::FocusFilmstrip;
  const auto p = compute_layout(s, no_badge());
  ASSERT_EQ(p.size(), 3u);
  // The width shared by main cell and side strip, less the gap between them. At 80 percent the
  // main picture can be 1048 high, against 825.6 with a strip below, and the two strip cells are
  // (1048 - 16) / 2 = 516 high.
  const float wp = 1888 - 16;
  EXPECT_RECT(p[0].cell, 16, 16, 0.8f * wp, 1048);
  EXPECT_RECT(p[1].cell, 16 + 0.8f * wp + 16, 16, (1 - 0.8f) * wp, 516);
  EXPECT_RECT(p[2].cell, 16 + 0.8f * wp + 16, 548, (1 - 0.8f) * wp, 516);
}

TEST(FollowActive, SecondSourceActive) {
  Session s = session_with(3);
  s.layout = LayoutKind::FollowActive;
  s.activeSource = 2;
  const auto p = compute_layout(s, badge_top_right());
  ASSERT_EQ(p.size(), 3u);
  // Unlike the filmstrip, this layout lists the main source first and then the others in session
  // order.
  EXPECT_EQ(p[0].id, 2u);
  EXPECT_EQ(p[1].id, 1u);
  EXPECT_EQ(p[2].id, 3u);
  // The strip takes 14 percent of the inner height, 146.72, and the main cell starts one padding
  // below it, at 178.72. The badge moves into the strip, so it cuts nothing from the main cell.
  EXPECT_RECT(p[0].cell, 16, 178.72f, 1888, 885.28f);
  EXPECT_RECT(p[0].rect, 173.08f, 178.72f, 1573.83f, 885.28f);
  EXPECT_NEAR(p[1].rect.x, 1366.3f, 0.05f);
  EXPECT_NEAR(p[2].rect.x, 1643.2f, 0.05f);
  for (int i = 1; i < 3; ++i) {
    EXPECT_NEAR(p[i].rect.w, 260.8f, 0.05f);
    EXPECT_NEAR(p[i].rect.h, 146.72f, 0.01f);
    EXPECT_NEAR(p[i].rect.y, 16, 0.01f);
    // A thumbnail's cell is already cut to its picture, 146.72 × 16/9 = 260.8 wide, so there is no
    // spare room around it.
    EXPECT_EQ(p[i].cell, p[i].rect);
  }
  // The row is right-aligned: it ends at the inner area's right edge.
  EXPECT_NEAR(p[2].rect.x + p[2].rect.w, 1904, 0.01f);
}

TEST(FollowActive, MainSourceFallsBackToTheFocusThenTheFirst) {
  Session s = session_with(3);
  s.layout = LayoutKind::FollowActive;
  s.focus = 3;
  EXPECT_EQ(compute_layout(s, badge_top_right())[0].id, 3u);
  s.focus.reset();
  // With the focus reset and an active id that matches no source, only the first source is left to
  // fall back on.
  s.activeSource = 77;
  EXPECT_EQ(compute_layout(s, badge_top_right())[0].id, 1u);
}

TEST(FollowActive, OneSourceSitsBelowTheBadgeStripOrFillsTheInnerArea) {
  Session s = session_with(1);
  s.layout = LayoutKind::FollowActive;
  auto p = compute_layout(s, badge_top_right());
  ASSERT_EQ(p.size(), 1u);
  // Even with no thumbnails to show, the strip stays as room for the badge. With the badge off as
  // well, it disappears.
  EXPECT_RECT(p[0].cell, 16, 178.72f, 1888, 885.28f);
  p = compute_layout(s, no_badge());
  EXPECT_RECT(p[0].cell, 16, 16, 1888, 1048);
  // Without the badge and with others, the strip has no floor and starts at ix.
  Session two = session_with(2);
  two.layout = LayoutKind::FollowActive;
  p = compute_layout(two, no_badge());
  ASSERT_EQ(p.size(), 2u);
  EXPECT_RECT(p[0].cell, 16, 16 + 146.72f + 16, 1888, 1048 - 146.72f - 16);
}

TEST(BadgeRect, FollowActivePutsItInTheStrip) {
  Session s = session_with(2);
  s.layout = LayoutKind::FollowActive;
  auto b = badge_rect(s, badge_top_right());
  ASSERT_TRUE(b);
  // In the strip the badge is at the left edge and centred in height, opposite the right-aligned
  // thumbnails.
  EXPECT_RECT(*b, 16, 16 + (146.72f - 54) / 2, 340, 54);
  // A boost in force, or no sources, gives the corner box.
  ASSERT_TRUE(boost_source(s, 1));
  EXPECT_RECT(*badge_rect(s, badge_top_right()), 1564, 16, 340, 54);
  s.boost = 9;  // stale boosts do not count
  EXPECT_RECT(*badge_rect(s, badge_top_right()), 16, 16 + (146.72f - 54) / 2, 340, 54);
  Session empty = session_with(0);
  empty.layout = LayoutKind::FollowActive;
  EXPECT_RECT(*badge_rect(empty, badge_top_right()), 1564, 16, 340, 54);
  // A strip lower than the badge shrinks it: 0.5 × ih below bh.
  Session low = session_with(1, 1920, 1080);
  low.layout = LayoutKind::FollowActive;
  LayoutSettings tall;
  tall.frameInsets.top = 500;
  tall.frameInsets.bottom = 468;  // area 112 high, inner 80: t = min(max(54, 11.2), 40) = 40
  // The strip starts at 500 + 16 = 516. Only the badge's height gives way, from 54 to 40, and its
  // width stays at 340.
  EXPECT_RECT(*badge_rect(low, tall), 16, 516, 340, 40);
}

TEST(Freeform, StoredRectanglesReplaceGridCells) {
  Session s = session_with(2);
  s.layout = LayoutKind::Freeform;
  // Stored rectangles are fractions of the layout area. 0.9 + 0.5 would pass the right edge, so x
  // is pulled back to 0.5 and the width is kept.
  s.freeform.push_back({{0.9f, 0, 0.5f, 0.5f}, 2});  // stored as given; normalised when used
  s.freeform.push_back({{0, 0, 0.2f, 0.2f}, 2});     // only the first entry counts
  const auto p = compute_layout(s, no_badge());
  ASSERT_EQ(p.size(), 2u);
  EXPECT_RECT(p[0].cell, 16, 16, 936, 1048);  // no entry: the grid cell
  // (0.5, 0, 0.5, 0.5) of the layout area (0, 0, 1920, 1080), clipped to the inner area.
  EXPECT_RECT(p[1].cell, 960, 16, 944, 524);

  // The full layout area is clipped to the inner area; the badge still splits the cell.
  s.freeform = {{{0, 0, 1, 1}, 1}};
  const auto q = compute_layout(s, badge_top_right());
  EXPECT_RECT(q[0].cell, 16, 86, 1888, 978);
  // NaN rectangles are normalised, never planned as NaN.
  s.freeform = {{{layout_nan, layout_nan, layout_nan, layout_nan}, 1}};
  const auto r = compute_layout(s, no_badge());
  // A rectangle of NaNs ends up as the whole layout area, clipped to the inner one. The grid cell
  // would have been only 936 wide.
  EXPECT_RECT(r[0].cell, 16, 16, 1888, 1048);
}

TEST(ComputeLayout, IntoReusesTheBufferAndClearsIt) {
  // The buffer starts with an entry for id 99, which would still be there if the planner appended
  // to it.
  std::vector<Placement> out = {{{}, {}, 99}};
  compute_layout_into(session_with(2), badge_top_right(), out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].id, 1u);
}

}  // namespace
}  // namespace brelvano::core

namespace brelvano::core {
namespace {

TEST(LayoutWithBadge, HoldingCardByStatusAndTheLiveLabelOff) {
  Settings settings = default_settings();
  ASSERT_TRUE(settings.canvasTheme.titleBar);
  // The indicator is switched on first, so that finding it off in the scene proves the call
  // cleared it.
  settings.canvasTheme.titleBar->liveIndicator = true;
  settings.badgePosition = BadgePosition::BottomLeft;
  Session s = new_session(1280, 720);

  struct Case {
    SessionStatus status;
    bool hasShared;
    std::optional<HoldingCard> card;
  };
  // hasShared picks the card of a paused session: the paused card once something was shared, the
  // starting one before that. An idle session gets no card, yet still a holding scene with theme
  // and badge.
  const Case cases[] = {
      {SessionStatus::Idle, false, std::nullopt},
      {SessionStatus::Live, true, HoldingCard::Paused},
      {SessionStatus::Paused, true, HoldingCard::Paused},
      {SessionStatus::Paused, false, HoldingCard::StartingSoon},
      {SessionStatus::Draft, false, HoldingCard::StartingSoon},
  };
  for (const Case& c : cases) {
    s.status = c.status;
    s.hasShared = c.hasShared;
    const HoldingScene scene = layout_with_badge(s, settings, 12.5);
    EXPECT_EQ(scene.card, c.card) << static_cast<int>(c.status);
    EXPECT_TRUE(scene.holding);
    EXPECT_TRUE(scene.instant);
    EXPECT_EQ(scene.time, 12.5);
    EXPECT_EQ(scene.width, 1280u);
    EXPECT_EQ(scene.height, 720u);
    EXPECT_EQ(scene.scale, 720.0f / 1080.0f);
    ASSERT_TRUE(scene.theme.titleBar);
    EXPECT_FALSE(scene.theme.titleBar->liveIndicator);
    EXPECT_EQ(scene.theme.id, settings.canvasTheme.id);
    ASSERT_TRUE(scene.badge);
    EXPECT_EQ(scene.badge->corner, BadgePosition::BottomLeft);
    EXPECT_EQ(scene.badge->rect, badge_rect(s, settings));
  }
  EXPECT_TRUE(settings.canvasTheme.titleBar->liveIndicator);  // the settings are untouched

  settings.badgeEnabled = false;
  EXPECT_FALSE(layout_with_badge(s, settings, 0).badge);
}

TEST(LayoutSettings, TakenFromTheSettingsAndTheirTheme) {
  Settings settings = default_settings();
  settings.padding = 32;
  // The four insets differ, so a mixed-up side would show in the comparison.
  settings.canvasTheme.frameInsets = {56, 8, 4, 2};
  const LayoutSettings ls = layout_settings(settings);
  EXPECT_EQ(ls.padding, 32u);
  EXPECT_TRUE(ls.badgeEnabled);
  EXPECT_EQ(ls.badgePosition, BadgePosition::TopRight);
  EXPECT_EQ(ls.frameInsets, settings.canvasTheme.frameInsets);
  const Session s = session_with(3);
  // The overloads taking Settings must plan exactly as if the caller had converted them with
  // layout_settings first.
  EXPECT_EQ(compute_layout(s, settings), compute_layout(s, ls));
  EXPECT_EQ(badge_rect(s, settings), badge_rect(s, ls));
}

}  // namespace
}  // namespace brelvano::core
