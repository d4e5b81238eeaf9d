/*
 * Checks the bookkeeping of a window-sharing session: sources, blur regions, boosts, freeform
 * rectangles, ink scopes and source order. Free functions change the Session in place and return a
 * value or a SessionError, and the tests then read its plain fields. Ids come from counters inside
 * the session that refused calls leave alone, so expected numbers follow from the order of calls
 * within a test. Whole Session copies are compared to show that a refused call changed nothing.
 * Renderer state, such as the display cache and the removed records, is reached through a
 * LockedSessionView instead.
 */
#include "brelvano/core/session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "layout_matchers.hpp"

namespace brelvano::core {
namespace {

// NaN compares false with every number, so a range test such as x < 0 || x > 1 lets it through.
// The normalisers need a separate check for it.
constexpr float session_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float session_inf = std::numeric_limits<float>::infinity();

// Adds a window and returns its source id. A failed add is reported but does not stop the test,
// and gives 0, which no source holds because ids start at 1.
std::uint32_t add(Session& s, std::uint64_t window,
                  std::span<const InitialBlurRegion> regions = {},
                  std::optional<BlurStyle> whole = std::nullopt) {
  const auto id = add_session_source(s, window, "Editor", "Plan - Editor", regions, whole);
  EXPECT_TRUE(id) << (id ? "" : id.error().message());
  return id.value_or(0);
}

TEST(Session, NewSessionDefaults) {
  const Session s = new_session(1920, 1080);
  EXPECT_EQ(s.status, SessionStatus::Idle);
  EXPECT_EQ(s.layout, LayoutKind::AutoGrid);
  EXPECT_EQ(s.maxSources, 6u);
  EXPECT_EQ(s.canvasWidth, 1920u);
  EXPECT_EQ(s.canvasHeight, 1080u);
  EXPECT_EQ(s.inkTool, (InkToolState{4.0f, InkColor::Red, InkTool::Pen, true}));
  EXPECT_EQ(s.nextSourceId, 0u);
  EXPECT_EQ(s.nextBlurRegionId, 0u);
  EXPECT_EQ(s.ink.nextStrokeId, 0u);
  EXPECT_TRUE(s.sources.empty());
  EXPECT_FALSE(s.hasShared);
  EXPECT_TRUE(s.animateLayout);
  // One expression covers six members: any one of them being set makes it true and fails the
  // check.
  EXPECT_FALSE(s.focus || s.boost || s.activeSource || s.savedBoost || s.badge || s.lastClickAt);
  const LockedSessionView view(s);
  EXPECT_FALSE(view->transition.active);
  EXPECT_EQ(view->transition.duration, 0.2f);
  EXPECT_FALSE(view->displayCache);
}

TEST(Session, FirstIdsAreOneAndFailedAddsConsumeNone) {
  Session s = new_session(1920, 1080);
  const InitialBlurRegion region{{0.1f, 0.1f, 0.2f, 0.2f}, BlurStyle::Blur};
  EXPECT_EQ(add(s, 100, {&region, 1}), 1u);
  EXPECT_EQ(s.sources[0].blurRegions[0].id, 1u);
  EXPECT_EQ(s.sources[0].status.kind, SourceStatusKind::Starting);
  EXPECT_FALSE(s.sources[0].frameSize);
  EXPECT_EQ(s.sources[0].window, 100u);

  // The refused window brings a valid blur region along, so an early increment of either counter
  // would show. The next add must get source 2 and region 2, not 3.
  const auto dup = add_session_source(s, 100, "x", "y", {&region, 1}, std::nullopt);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "window 100 is already a source");
  EXPECT_EQ(add(s, 101, {&region, 1}), 2u);
  EXPECT_EQ(s.sources[1].blurRegions[0].id, 2u);

  // A window removed and added again comes back under a new id.
  ASSERT_TRUE(remove_session_source(s, 1));
  // Ids 1 and 2 are spent, so window 100 returns as 3. Anything still holding id 1 cannot be
  // mistaken for the new source.
  EXPECT_EQ(add(s, 100), 3u);
}

TEST(Session, ErrorPrecedenceAndTexts) {
  Session s = new_session(1920, 1080);
  for (std::uint64_t w = 1; w <= 6; ++w) {
    add(s, w);
  }
  // A snapshot taken at the limit. Comparing against it later covers the id counters as well as
  // the list of sources.
  const Session full = s;
  auto seventh = add_session_source(s, 7, "a", "b", {}, std::nullopt);
  EXPECT_EQ(seventh.error(), SessionError::too_many_sources(6));
  EXPECT_EQ(seventh.error().message(), "you can share at most 6 windows at once");
  // The duplicate check comes first, even when the session is full.
  auto dup = add_session_source(s, 3, "a", "b", {}, std::nullopt);
  EXPECT_EQ(dup.error(), SessionError::already_source(3));
  EXPECT_EQ(s, full);
  EXPECT_EQ(s.nextSourceId, 6u);

  // The sixteen rectangles are identical and all accepted: regions of one source may overlap or
  // coincide.
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(add_session_blur_region(s, 1, {0, 0, 0.5f, 0.5f}, BlurStyle::Blur));
  }
  const Session sixteen = s;
  auto too_many = add_session_blur_region(s, 1, {0, 0, 0.5f, 0.5f}, BlurStyle::Blur);
  EXPECT_EQ(too_many.error(), SessionError::too_many_blur_regions(16));
  EXPECT_EQ(too_many.error().message(), "a source can have at most 16 blur regions");
  // Source 1 is already full, yet the bad rectangle is what gets reported, so it is checked before
  // the region count.
  auto invalid = add_session_blur_region(s, 1, {1.5f, 0, 0.1f, 1}, BlurStyle::Blur);
  EXPECT_EQ(invalid.error(), SessionError::invalid_rect());
  EXPECT_EQ(invalid.error().message(), "rect is empty or outside 0..1");
  // NaN would make this rectangle invalid too, but the unknown source wins. The order is therefore
  // source, rectangle, count.
  auto unknown = add_session_blur_region(s, 42, {session_nan, 0, 0, 0}, BlurStyle::Blur);
  EXPECT_EQ(unknown.error().message(), "unknown source 42");
  EXPECT_EQ(s, sixteen);
  EXPECT_EQ(s.nextBlurRegionId, 16u);

  // The rectangle is valid here, so the failed lookup of region 999 is what decides the error.
  EXPECT_EQ(update_session_blur_region(s, 999, {0, 0, 0.5f, 0.5f}, std::nullopt).error().message(),
            "unknown blur region 999");
  // The rectangle is checked before the region is looked up.
  EXPECT_EQ(update_session_blur_region(s, 999, {0, 0, 0, 0}, std::nullopt).error(),
            SessionError::invalid_rect());
  EXPECT_EQ(remove_session_blur_region(s, 999).error(), SessionError::unknown_blur_region(999));
  EXPECT_EQ(s, sixteen);
}

TEST(Session, ErrorTextsOfEveryVariant) {
  // The window number 18446744073709551615 is 2^64 - 1, the largest 64-bit value; it must be
  // printed unsigned and in full.
  const std::pair<SessionError, const char*> cases[] = {
      {SessionError::unknown_source(3), "unknown source 3"},
      {SessionError::unknown_blur_region(4), "unknown blur region 4"},
      {SessionError::too_many_sources(6), "you can share at most 6 windows at once"},
      {SessionError::already_source(18446744073709551615ull),
       "window 18446744073709551615 is already a source"},
      {SessionError::not_a_permutation(),
       "reorder list must be a permutation of the current sources"},
      {SessionError::unknown_stroke(5), "unknown or finished stroke 5"},
      {SessionError::invalid_rect(), "rect is empty or outside 0..1"},
      {SessionError::too_many_blur_regions(16), "a source can have at most 16 blur regions"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.message(), text);
  }
}

TEST(Session, BlurRectangleNormalisation) {
  struct Case {
    Rect in;
    std::optional<Rect> out;
  };
  // Both edges are clamped to 0..1 and the size is what remains: 0.9 + 0.5 = 1.4 is cut to 1,
  // leaving 0.1. A negative size swaps the edges, so 0.5 with -0.2 spans 0.3 to 0.5. Non-finite
  // input is refused outright, while the finite 3e38 + 3e38 overflows, both edges clamp to 1 and
  // nothing is left.
  const Case cases[] = {
      {{0.9f, 0.9f, 0.5f, 0.5f}, Rect{0.9f, 0.9f, 0.1f, 0.1f}},
      {{0.5f, 0.5f, -0.2f, -0.2f}, Rect{0.3f, 0.3f, 0.2f, 0.2f}},
      {{-1, -1, 3, 3}, Rect{0, 0, 1, 1}},
      {{0, 0, 0.002f, 0.5f}, Rect{0, 0, 0.002f, 0.5f}},  // exactly 0.002 is accepted
      {{0, 0, 0.0019f, 0.5f}, std::nullopt},
      {{1.5f, 0, 0.1f, 1}, std::nullopt},
      {{session_nan, 0, 0.5f, 0.5f}, std::nullopt},
      {{0, 0, session_inf, 0.5f}, std::nullopt},
      {{0, -session_inf, 0.5f, 0.5f}, std::nullopt},
      {{3e38f, 0, 3e38f, 0.5f}, std::nullopt},  // overflows to an edge at 1: empty
      {{-3e38f, 0, 3e38f, 1}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto out = normalize_blur_rect(c.in);
    // This must be an ASSERT: it leaves the test when only one side has a rectangle, so c.out is
    // never dereferenced empty below.
    ASSERT_EQ(out.has_value(), c.out.has_value()) << c.in;
    if (out) {
      // In float, 1 - 0.9f comes out slightly above 0.1f, so comparing the rectangles with ==
      // would be too strict.
      EXPECT_RECT(*out, c.out->x, c.out->y, c.out->w, c.out->h);
    }
  }
}

TEST(Session, InitialBlurRegions) {
  Session s = new_session(1920, 1080);
  // Twenty usable regions are mixed with two unusable ones. Those with i from 0 to 15 fill the
  // sixteen places and i = 16 is the first left over, the one marked SolidFill. If a skipped entry
  // counted, the seventeenth would be i = 14 or 15, whose style is Blur, and the whole-window
  // check would fail.
  std::vector<InitialBlurRegion> regions;
  regions.push_back({{session_nan, 0, 1, 1}, BlurStyle::Blur});  // skipped, not counted
  for (int i = 0; i < 20; ++i) {
    regions.push_back({{0, 0, 0.5f, 0.5f}, i == 16 ? BlurStyle::SolidFill : BlurStyle::Blur});
    if (i == 3) {
      regions.push_back({{0, 0, 0.001f, 1}, BlurStyle::SolidFill});  // too thin, skipped
    }
  }
  const std::uint32_t id = add(s, 1, regions);
  // Reads through src end before the second add. The later checks look the source up again, so
  // nothing relies on the pointer surviving an add.
  const SessionSource& src = *find_session_source(s, id);
  ASSERT_EQ(src.blurRegions.size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(src.blurRegions[i].id, i + 1);
    EXPECT_EQ(src.blurRegions[i].source, id);
  }
  EXPECT_EQ(src.wholeBlur, BlurStyle::SolidFill);  // the style of the seventeenth
  EXPECT_EQ(s.nextBlurRegionId, 16u);

  // A given whole-window blur is kept.
  const std::uint32_t other = add(s, 2, regions, BlurStyle::Blur);
  EXPECT_EQ(find_session_source(s, other)->wholeBlur, BlurStyle::Blur);
  EXPECT_EQ(find_session_source(s, other)->blurRegions.front().id, 17u);
}

TEST(Session, BlurRegionOperations) {
  Session s = new_session(1920, 1080);
  const std::uint32_t a = add(s, 1);
  const std::uint32_t b = add(s, 2);
  // Region ids are numbered across the session, not per source: 1 and 3 belong to a, 2 to b. That
  // is why updating and removing need no source id.
  const std::uint32_t r1 = add_session_blur_region(s, a, {0, 0, 0.5f, 0.5f}, BlurStyle::Blur).value();
  const std::uint32_t r2 = add_session_blur_region(s, b, {0.5f, 0.5f, -0.5f, -0.5f}, BlurStyle::Blur).value();
  const std::uint32_t r3 = add_session_blur_region(s, a, {0.1f, 0.1f, 0.1f, 0.1f}, BlurStyle::Blur).value();
  EXPECT_EQ(r1, 1u);
  EXPECT_EQ(r2, 2u);
  EXPECT_EQ(r3, 3u);
  EXPECT_EQ(s.sources[1].blurRegions[0].rectNormalized, (Rect{0, 0, 0.5f, 0.5f}));

  ASSERT_TRUE(update_session_blur_region(s, r2, {0.2f, 0.2f, 0.3f, 0.3f}, BlurStyle::SolidFill));
  EXPECT_EQ(s.sources[1].blurRegions[0].style, BlurStyle::SolidFill);
  // An empty style means keep the present one: the rectangle grows to 0.4 while SolidFill from the
  // previous update stays.
  ASSERT_TRUE(update_session_blur_region(s, r2, {0.2f, 0.2f, 0.4f, 0.4f}, std::nullopt));
  EXPECT_EQ(s.sources[1].blurRegions[0].style, BlurStyle::SolidFill);
  EXPECT_FLOAT_EQ(s.sources[1].blurRegions[0].rectNormalized.w, 0.4f);

  ASSERT_TRUE(remove_session_blur_region(s, r1));
  ASSERT_EQ(s.sources[0].blurRegions.size(), 1u);
  EXPECT_EQ(s.sources[0].blurRegions[0].id, r3);
}

TEST(Session, BoostSavesAndRestoresTheArrangementFromBeforeTheFirstBoost) {
  Session s = new_session(1920, 1080);
  const std::uint32_t a = add(s, 1);
  const std::uint32_t b = add(s, 2);
  const std::uint32_t c = add(s, 3);
  // Layout, focus and freeform rectangles together form the arrangement that a boost saves. Each
  // gets a distinct value here so that its return can be checked.
  s.layout = LayoutKind::FocusFilmstrip;
  s.focus = c;
  ASSERT_TRUE(set_session_freeform_rect(s, a, {0.1f, 0.1f, 0.5f, 0.5f}));
  const auto freeform_before = s.freeform;

  EXPECT_EQ(boost_source(s, a).value(), a);
  EXPECT_EQ(main_source(s), a);
  s.freeform.clear();  // changed during the boost: discarded when it ends
  // Moving the boost from a to b must not save again. A second save would store the freeform list
  // just emptied, and leave_boost would bring that back.
  EXPECT_EQ(boost_source(s, b).value(), b);
  leave_boost(s);
  EXPECT_FALSE(s.boost);
  EXPECT_FALSE(s.savedBoost);
  EXPECT_EQ(s.layout, LayoutKind::FocusFilmstrip);
  EXPECT_EQ(s.focus, c);
  EXPECT_EQ(s.freeform, freeform_before);

  // Boosting the boosted source again ends the boost.
  ASSERT_TRUE(boost_source(s, b));
  // Success carries an optional: the id now boosted, or nothing when the call ended the boost. An
  // empty value is thus not an error.
  EXPECT_EQ(boost_source(s, b).value(), std::nullopt);
  EXPECT_FALSE(s.boost);
  EXPECT_EQ(boost_source(s, 77).error(), SessionError::unknown_source(77));
}

TEST(Session, RemovingTheBoostedSourceRestoresTheArrangementWithoutIt) {
  Session s = new_session(1920, 1080);
  const std::uint32_t a = add(s, 1);
  const std::uint32_t b = add(s, 2);
  s.layout = LayoutKind::Freeform;
  s.focus = a;
  ASSERT_TRUE(set_session_freeform_rect(s, a, {0, 0, 0.5f, 0.5f}));
  ASSERT_TRUE(set_session_freeform_rect(s, b, {0.5f, 0, 0.5f, 0.5f}));
  ASSERT_TRUE(boost_source(s, a));
  s.layout = LayoutKind::Freeform;
  // The saved arrangement comes back first and then loses a: its focus is cleared and b keeps the
  // one remaining rectangle.
  ASSERT_TRUE(remove_session_source(s, a));
  EXPECT_FALSE(s.boost);
  EXPECT_FALSE(s.savedBoost);
  EXPECT_EQ(s.layout, LayoutKind::Freeform);
  EXPECT_FALSE(s.focus);
  ASSERT_EQ(s.freeform.size(), 1u);
  EXPECT_EQ(s.freeform[0].source, b);

  // Removing another source while a boost runs edits the saved arrangement.
  const std::uint32_t c = add(s, 3);
  s.focus = b;
  ASSERT_TRUE(boost_source(s, c));
  ASSERT_TRUE(remove_session_source(s, b));
  ASSERT_TRUE(s.savedBoost);
  // b was both the saved focus and the owner of the last rectangle. Both must go, or ending the
  // boost of c would bring back references to a removed source.
  EXPECT_FALSE(s.savedBoost->focus);
  EXPECT_TRUE(s.savedBoost->freeform.empty());
  EXPECT_EQ(s.boost, c);
}

TEST(Session, FocusDependsOnTheLayout) {
  Session s = new_session(1920, 1080);
  const std::uint32_t a = add(s, 1);
  const std::uint32_t b = add(s, 2);
  EXPECT_EQ(main_source(s), std::nullopt);  // autoGrid has no main source

  // Elsewhere focusing boosts; with toggle a second focus ends the boost.
  EXPECT_EQ(focus_session_source(s, b, false).value(), b);
  EXPECT_EQ(s.boost, b);
  EXPECT_EQ(focus_session_source(s, b, false).value(), b);
  EXPECT_EQ(s.boost, b);
  EXPECT_EQ(focus_session_source(s, b, true).value(), std::nullopt);
  EXPECT_FALSE(s.boost);

  // In focusFilmstrip it ends any boost and sets the focus.
  s.layout = LayoutKind::FocusFilmstrip;
  EXPECT_EQ(main_source(s), a);  // no focus: the first source
  // The boost of a gives the next call something to end; it must finish with no boost and the
  // focus on b.
  ASSERT_TRUE(boost_source(s, a));
  EXPECT_EQ(focus_session_source(s, b, true).value(), b);
  EXPECT_FALSE(s.boost);
  EXPECT_EQ(s.focus, b);
  EXPECT_EQ(focus_session_source(s, 9, true).error(), SessionError::unknown_source(9));
}

TEST(Session, FreeformRectanglesOnePerSourceNewestLast) {
  Session s = new_session(1920, 1080);
  const std::uint32_t a = add(s, 1);
  const std::uint32_t b = add(s, 2);
  ASSERT_TRUE(set_session_freeform_rect(s, a, {0, 0, 0.5f, 0.5f}));
  ASSERT_TRUE(set_session_freeform_rect(s, b, {0, 0, 0.5f, 0.5f}));
  ASSERT_TRUE(boost_source(s, b));
  // The boost has to end before the rectangle is stored, since restoring the saved list afterwards
  // would overwrite it. The old entry of a is replaced by one at the back, and x moves from 0.9 to
  // 0.5 so that the width of 0.5 fits.
  ASSERT_TRUE(set_session_freeform_rect(s, a, {0.9f, 0, 0.5f, 0.5f}));
  EXPECT_FALSE(s.boost);  // setting a rectangle ends the boost
  ASSERT_EQ(s.freeform.size(), 2u);
  EXPECT_EQ(s.freeform[0].source, b);
  EXPECT_EQ(s.freeform[1].source, a);
  EXPECT_EQ(s.freeform[1].rect, (Rect{0.5f, 0, 0.5f, 0.5f}));
  EXPECT_EQ(set_session_freeform_rect(s, 5, {}).error(), SessionError::unknown_source(5));
}

TEST(Session, FreeformRectangleNormalisation) {
  struct Case {
    Rect in;
    Rect out;
  };
  // Unlike blur rectangles, these are repaired and never refused. A non-finite size becomes 1 and
  // a finite one is held to 0.02..1; then the position is held to 0..1 minus the size, a
  // non-finite one becoming 0. For {-5, 5, 2, 0} the size becomes 1 by 0.02, so x is 0 and y is
  // 0.98.
  const Case cases[] = {
      {{0.9f, 0, 0.5f, 0.5f}, {0.5f, 0, 0.5f, 0.5f}},
      {{0.2f, 0.3f, session_nan, 0.5f}, {0, 0.3f, 1, 0.5f}},
      {{0, 0, 0.001f, 0.5f}, {0, 0, 0.02f, 0.5f}},
      {{session_nan, session_inf, 0.3f, -session_inf}, {0, 0, 0.3f, 1}},
      {{-5, 5, 2, 0}, {0, 0.98f, 1, 0.02f}},
      {{0, 0, 0, 0}, {0, 0, 0.02f, 0.02f}},
  };
  for (const Case& c : cases) {
    EXPECT_RECT(normalize_freeform_rect(c.in), c.out.x, c.out.y, c.out.w, c.out.h);
  }
}

TEST(Session, RemovalSideEffects) {
  Session s = new_session(1920, 1080);
  const std::uint32_t a = add(s, 1);
  const std::uint32_t b = add(s, 2);
  s.focus = a;
  s.activeSource = a;
  ASSERT_TRUE(set_session_freeform_rect(s, a, {0, 0, 0.5f, 0.5f}));
  s.relatedWindows[a] = RelatedWindows{{{55, {0, 0, 10, 10}}}, {}};
  s.relatedWindows[b] = RelatedWindows{};
  // One stroke per scope, with the canvas stroke in the middle. Removing a must drop just its own
  // stroke and keep the order of the other two.
  begin_stroke(s.ink, s.inkTool, InkScope::of_source(a), {});
  begin_stroke(s.ink, s.inkTool, InkScope::canvas(), {});
  begin_stroke(s.ink, s.inkTool, InkScope::of_source(b), {});

  const auto removed = remove_session_source(s, a);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->id, a);
  ASSERT_EQ(s.sources.size(), 1u);
  EXPECT_EQ(s.sources[0].id, b);
  ASSERT_EQ(s.ink.strokes.size(), 2u);
  EXPECT_TRUE(s.ink.strokes[0].scope.is_canvas());
  EXPECT_FALSE(s.focus);
  EXPECT_FALSE(s.activeSource);
  EXPECT_TRUE(s.freeform.empty());
  EXPECT_FALSE(s.relatedWindows.contains(a));
  EXPECT_TRUE(s.relatedWindows.contains(b));
  EXPECT_EQ(remove_session_source(s, a).error(), SessionError::unknown_source(a));

  // The renderer keeps the newest 12 removed records.
  for (std::uint64_t w = 10; w < 22; ++w) {
    // Each window is removed before the next is added, so the limit of six sources is not reached.
    const std::uint32_t id = add(s, w);
    ASSERT_TRUE(remove_session_source(s, id));
  }
  const LockedSessionView view(s);
  ASSERT_EQ(view->removedSources.size(), 12u);
  // Windows 10 to 21 make twelve records, and the earlier removal of window 1 makes thirteen. The
  // oldest, window 1, has been pushed out from the front.
  EXPECT_EQ(view->removedSources.front().window, 10u);
  EXPECT_EQ(view->removedSources.back().window, 21u);
}

TEST(Session, Reorder) {
  Session empty = new_session(1920, 1080);
  EXPECT_TRUE(reorder_session_sources(empty, {}));
  Session s = new_session(1920, 1080);
  add(s, 1);
  add(s, 2);
  add(s, 3);
  const Session before = s;
  // In turn: a repeated id, too few, too many, an unknown id, and none. {1, 1, 2} has the right
  // length and known ids, so a check of those two things alone would accept it.
  const std::vector<std::vector<std::uint32_t>> bad = {
      {1, 1, 2}, {1, 2}, {1, 2, 3, 4}, {1, 2, 4}, {}};
  for (const auto& order : bad) {
    const auto r = reorder_session_sources(s, order);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "reorder list must be a permutation of the current sources");
    EXPECT_EQ(s, before);
  }
  const std::uint32_t order[] = {3, 1, 2};
  ASSERT_TRUE(reorder_session_sources(s, order));
  EXPECT_EQ(s.sources[0].id, 3u);
  EXPECT_EQ(s.sources[0].window, 3u);
  EXPECT_EQ(s.sources[2].id, 2u);
}

TEST(Session, NextLayoutWraps) {
  EXPECT_EQ(next_layout(LayoutKind::AutoGrid), LayoutKind::FocusFilmstrip);
  EXPECT_EQ(next_layout(LayoutKind::FocusFilmstrip), LayoutKind::FollowActive);
  EXPECT_EQ(next_layout(LayoutKind::FollowActive), LayoutKind::Freeform);
  EXPECT_EQ(next_layout(LayoutKind::Freeform), LayoutKind::AutoGrid);
  // The cast relies on the enumerators running from 0 to kLayoutKindCount - 1 without gaps.
  for (int i = 0; i < kLayoutKindCount; ++i) {
    const auto kind = static_cast<LayoutKind>(i);
    EXPECT_EQ(layout_kind_from_name(layout_kind_name(kind)), kind);
  }
  // Names are matched with regard to case, so the capital F is enough for a refusal.
  EXPECT_FALSE(layout_kind_from_name("Freeform"));
  EXPECT_EQ(blur_style_from_name("solidFill"), BlurStyle::SolidFill);
  EXPECT_EQ(source_status_name(SourceStatusKind::PermissionDenied), "permissionDenied");
  EXPECT_EQ(session_status_from_name("draft"), SessionStatus::Draft);
}

TEST(Session, CopiesAreDeepAndIndependentOfTheViewLock) {
  Session s = new_session(1280, 720);
  add(s, 1);
  {
    // The view ends with its block, so no view is held while the session is copied and compared.
    const LockedSessionView view(s);
    view->displayCache = DisplayCache{{{{0, 0, 1, 1}, {0, 0, 1, 1}, 1}}, {}};
  }
  Session copy = s;
  EXPECT_EQ(copy, s);
  {
    const LockedSessionView view(copy);
    view->displayCache.reset();
  }
  // Equality takes in the state behind the view, and clearing the copy's cache has left the
  // original's in place.
  EXPECT_NE(copy, s);
  Session moved = std::move(copy);
  // The temporary view lives until the end of the full expression, long enough for the cache to be
  // read.
  EXPECT_FALSE(LockedSessionView(moved)->displayCache);
}

}  // namespace
}  // namespace brelvano::core
