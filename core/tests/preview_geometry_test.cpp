/*
 * Checks two functions that prepare preview data. The first turns a placement in CSS pixels into
 * whole device pixels plus the offset of the content, or returns nothing when the placement cannot
 * be shown. The second returns a copy of a chrome record without the marks whose numbers are not
 * finite, with long lists and hints cut short. Many inputs hold NaN, infinities or values that
 * overflow, because neither function may let these through to its result.
 */
#include "brelvano/core/preview_geometry.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace brelvano::core {
namespace {

constexpr float geometry_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float geometry_inf = std::numeric_limits<float>::infinity();

// The default dpr of 2 makes one CSS pixel two device pixels, so a snapped edge can fall on half a
// CSS pixel.
PreviewPlacement placement(Rect rect, float dpr = 2.0f, std::optional<Rect> clip = std::nullopt) {
  return {rect, clip, dpr, true, 800.0f};
}

TEST(PreviewViewGeometry, SnapsEdgesToDevicePixels) {
  // Edges are rounded, not the size. Left is 10.3 * 2 = 20.6, snapped to 21, and right is 110.4 *
  // 2 = 220.8, snapped to 221. Top 40.4 becomes 40 and bottom 140.4 becomes 140.
  const auto g = preview_view_geometry(placement({10.3f, 20.2f, 100.1f, 50}));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->pixelX, 21);
  EXPECT_EQ(g->pixelY, 40);
  EXPECT_EQ(g->pixelWidth, 200u);   // 221 − 21
  EXPECT_EQ(g->pixelHeight, 100u);  // 140 − 40
  // The snapped edge in CSS pixels again: 21 / 2.
  EXPECT_EQ(g->x, 10.5f);
  EXPECT_EQ(g->y, 20.0f);
  EXPECT_EQ(g->w, 100.0f);
  EXPECT_EQ(g->h, 50.0f);
  // The content keeps its unsnapped place relative to the view: 20.6 - 21 = -0.4 across and 40.4 -
  // 40 = 0.4 down. Its width stays 100.1 * 2 = 200.2.
  EXPECT_NEAR(g->contentX, -0.4f, 1e-5f);
  EXPECT_NEAR(g->contentY, 0.4f, 1e-5f);
  EXPECT_NEAR(g->contentWidth, 200.2f, 1e-4f);
  EXPECT_EQ(g->contentHeight, 100.0f);
  EXPECT_EQ(g->dpr, 2.0f);
  EXPECT_EQ(g->viewportHeight, 800.0f);
}

TEST(PreviewViewGeometry, AClipShowsOnlyTheVisiblePartAndOffsetsTheContent) {
  // The rectangle spans y from -50 to 250 and the clip from 0 to 100, so 100 pixels show. The
  // content keeps its full height of 300 and starts 50 pixels above the view.
  const auto g = preview_view_geometry(placement({0, -50, 400, 300}, 1.0f, Rect{0, 0, 1000, 100}));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->pixelY, 0);
  EXPECT_EQ(g->pixelHeight, 100u);
  EXPECT_EQ(g->contentY, -50.0f);
  EXPECT_EQ(g->contentHeight, 300.0f);
}

TEST(PreviewViewGeometry, NoneForPlacementsThatCannotBeShown) {
  PreviewPlacement hidden = placement({0, 0, 100, 100});
  hidden.visible = false;
  // Each row has a single reason for refusal. A width of 0.7 ends at 1.4 device pixels, which
  // snaps to 1, and that is too narrow to be accepted.
  const PreviewPlacement cases[] = {
      hidden,
      placement({0, 0, 100, 100}, 0.0f),
      placement({0, 0, 100, 100}, -1.0f),
      placement({0, 0, 100, 100}, geometry_nan),
      placement({0, 0, 100, 100}, geometry_inf),
      placement({geometry_nan, 0, 100, 100}),
      placement({0, 0, geometry_inf, 100}),
      placement({0, 0, 100, 100}, 2.0f, Rect{0, geometry_nan, 10, 10}),
      placement({0, 0, 100, 100}, 2.0f, Rect{500, 500, 10, 10}),  // no overlap
      placement({0, 0, 0.7f, 10}),                                // 1 device pixel wide
      placement({0, 0, 100, -5}),                                 // negative size
  };
  for (const PreviewPlacement& p : cases) {
    EXPECT_FALSE(preview_view_geometry(p)) << p.rect.x << " " << p.rect.w << " dpr " << p.dpr;
  }
}

TEST(PreviewViewGeometry, SizesBeyondAnyTextureOrThatOverflowAreRefused) {
  // 1e9 CSS px at dpr 2 would ask for a 2e9-pixel drawable.
  EXPECT_FALSE(preview_view_geometry(placement({0, 0, 1e9f, 100})));
  // Finite inputs whose edges overflow once added or multiplied.
  EXPECT_FALSE(preview_view_geometry(placement({3e38f, 0, 3e38f, 100})));
  // Here the right edge is finite, -3e38 + 3e38 = 0, but the left edge times 4 passes the float
  // maximum of about 3.4e38.
  EXPECT_FALSE(preview_view_geometry(placement({-3e38f, 0, 3e38f, 100}, 4.0f)));
  EXPECT_FALSE(preview_view_geometry(placement({0, 0, 100, 100}, 1e38f)));
  // The largest allowed side is accepted.
  const auto big = preview_view_geometry(placement({0, 0, 8192, 10}));
  ASSERT_TRUE(big);
  // 8192 * 2 = 16384 is the limit itself; the next line asks for 16385 and is refused.
  EXPECT_EQ(big->pixelWidth, kMaxPreviewPixels);
  EXPECT_FALSE(preview_view_geometry(placement({0, 0, 8192.5f, 10})));
}

TEST(PreviewViewGeometry, FarAwayPositionsSaturateAndAnInfiniteViewportHeightIsDropped) {
  // Positions of 3e9 lie beyond the int32_t range, yet the preview is still accepted. The size has
  // to come from the edges before they are clamped, since clamping both first would put them on
  // the same limit and leave a size of 0.
  PreviewPlacement p = placement({3e9f, -3e9f, 512, 512}, 1.0f);
  p.viewportHeight = geometry_inf;
  const auto g = preview_view_geometry(p);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->pixelX, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(g->pixelY, std::numeric_limits<std::int32_t>::min());
  EXPECT_FALSE(g->viewportHeight);
}

TEST(SanitizePreviewChrome, FreeformIsCutBeforeItIsFiltered) {
  PreviewChrome chrome;
  FreeformChrome f;
  // Nine cells go in and five come out. The list is first cut to sources 1 to 6, then source 1 is
  // dropped for its NaN width. Filtering first would have let source 7 in.
  for (std::uint32_t i = 0; i < 9; ++i) {
    f.cells.push_back({i + 1, {float(i), 0, 10, 10}});
  }
  f.cells[0].rect.w = geometry_nan;
  // Of the ten guides the first eight are kept, then the NaN goes, which leaves seven. Neither 9
  // nor 10 moves up into the gap.
  f.guidesX = {1, geometry_nan, 3, 4, 5, 6, 7, 8, 9, 10};
  f.guidesY = {geometry_inf, 2};
  f.active = 4;
  f.grid = true;
  chrome.freeform = f;
  const PreviewChrome out = sanitize_preview_chrome(chrome);
  ASSERT_TRUE(out.freeform);
  ASSERT_EQ(out.freeform->cells.size(), 5u);
  EXPECT_EQ(out.freeform->cells[0].source, 2u);
  EXPECT_EQ(out.freeform->cells[4].source, 6u);
  EXPECT_EQ(out.freeform->guidesX, (std::vector<float>{1, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(out.freeform->guidesY, (std::vector<float>{2}));
  EXPECT_EQ(out.freeform->active, 4u);
  EXPECT_TRUE(out.freeform->grid);
}

TEST(SanitizePreviewChrome, MarksWithNonFiniteRectanglesAreDropped) {
  PreviewChrome chrome;
  chrome.hover = 3;
  chrome.light = true;
  chrome.regionDraft = RegionDraft{9, {0, 0, geometry_nan, 1}};
  chrome.rubberBand = RubberBand{2, {0, geometry_inf, 1, 1}};
  // Only the ghost is unusable here. It is optional, so it is cleared while the arrange mark keeps
  // its source and target.
  chrome.arrange = ArrangeChrome{4, 5, Rect{-geometry_inf, 0, 1, 1}};
  chrome.front = FrontButtonChrome{1, true, false};
  chrome.pen = PenMarkerChrome{960, geometry_inf, true};
  PreviewChrome out = sanitize_preview_chrome(chrome);
  EXPECT_FALSE(out.regionDraft);
  EXPECT_FALSE(out.rubberBand);
  EXPECT_FALSE(out.pen);
  ASSERT_TRUE(out.arrange);
  EXPECT_EQ(out.arrange->source, 4u);
  EXPECT_EQ(out.arrange->target, 5u);
  EXPECT_FALSE(out.arrange->ghost);
  EXPECT_EQ(out.hover, 3u);
  EXPECT_TRUE(out.light);
  EXPECT_EQ(out.front, chrome.front);

  // With finite numbers the same marks must pass through unchanged.
  chrome.regionDraft = RegionDraft{9, {0, 0, 1, 1}};
  chrome.arrange->ghost = Rect{1, 2, 3, 4};
  chrome.pen = PenMarkerChrome{960, 540, true};
  out = sanitize_preview_chrome(chrome);
  EXPECT_EQ(out.regionDraft, chrome.regionDraft);
  EXPECT_EQ(out.arrange, chrome.arrange);
  EXPECT_EQ(out.pen, chrome.pen);
}

TEST(SanitizePreviewChrome, HintsAreCutByScalarsAndBlankOnesDropped) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const std::string e_acute = "\xC3\xA9";         // é, two bytes
  const std::string emoji = "\xF0\x9F\x98\x80";   // 😀, four bytes
  // Exactly 120 scalars, but 60 * 2 + 60 * 4 = 360 bytes. A limit counted in bytes would shorten
  // this text and could split a character.
  std::string long_multi;
  for (int i = 0; i < 120; ++i) {
    long_multi += i % 2 ? emoji : e_acute;
  }
  // The expected result for the longer input: the added "xyz" are scalars 121 to 123, so the cut
  // removes just those.
  std::string cut_multi = long_multi;
  const Case cases[] = {
      {std::string(200, 'a'), std::string(120, 'a')},
      {std::string(120, 'a'), std::string(120, 'a')},
      {long_multi, long_multi},
      {long_multi + "xyz", cut_multi},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"\t\n\xC2\xA0\xE3\x80\x80", std::nullopt},  // tab, newline, NBSP, ideographic space
      {"  drop here  ", "  drop here  "},          // kept, not trimmed
      {std::string(120, ' ') + "x", std::nullopt},  // the cut leaves only white space
  };
  for (const Case& c : cases) {
    PreviewChrome chrome;
    chrome.hint = c.in;
    EXPECT_EQ(sanitize_preview_chrome(chrome).hint, c.out) << c.in;
  }
}

}  // namespace
}  // namespace brelvano::core
