/*
 * Follows an animated layout change from the placements now on screen to the target ones. Sources
 * are matched by id: those in both lists glide, those missing from the target fade and shrink, and
 * those new to it fade in and grow. Leaving entries come first in the result and the others follow
 * in target order. Progress is limited to 0 to 1, and at 1 just the target remains.
 */
#include "brelvano/core/transition.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "layout_matchers.hpp"

namespace brelvano::core {
namespace {

// Takes the id first, whereas a Placement has it last; the defaults describe a fully visible
// source that stays.
AnimatedPlacement shown(std::uint32_t id, Rect cell, Rect rect, float opacity = 1.0f,
                        bool removing = false) {
  return {id, cell, rect, opacity, removing};
}

// Source 1 stays and moves, source 2 leaves, source 3 is new.
struct Scene {
  std::vector<AnimatedPlacement> from = {shown(1, {0, 0, 100, 100}, {0, 0, 100, 100}),
                                         shown(2, {200, 0, 100, 100}, {200, 0, 100, 50})};
  std::vector<Placement> to = {{{100, 100, 200, 200}, {100, 100, 200, 100}, 1},
                               {{400, 0, 100, 100}, {400, 0, 100, 100}, 3}};
};

TEST(InterpolatePlacements, StartOfTheTransition) {
  const Scene s;
  const auto out = interpolate_placements(s.from, s.to, 0.0f);
  ASSERT_EQ(out.size(), 3u);
  // Leaving first, at full size and opacity.
  EXPECT_EQ(out[0], shown(2, {200, 0, 100, 100}, {200, 0, 100, 50}, 1.0f, true));
  // Kept exactly at its from state.
  EXPECT_EQ(out[1], shown(1, {0, 0, 100, 100}, {0, 0, 100, 100}));
  // New: opacity 0 and 90 % of its size about the centre.
  EXPECT_EQ(out[2].id, 3u);
  EXPECT_EQ(out[2].opacity, 0.0f);
  // 90 % of 100 is 90, and half of the missing 10 goes on each side: x is 400 + 5 and y is 0 + 5.
  EXPECT_RECT(out[2].rect, 405, 5, 90, 90);
  EXPECT_EQ(out[2].cell, s.to[1].cell);
}

TEST(InterpolatePlacements, Halfway) {
  const Scene s;
  const auto out = interpolate_placements(s.from, s.to, 0.5f);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(out[0].removing);
  EXPECT_EQ(out[0].opacity, 0.5f);
  // The leaving factor is 1 − 0.04 · 0.5 = 0.98, so 100 by 50 becomes 98 by 49 about the same
  // centre, 250, 25.
  EXPECT_RECT(out[0].rect, 201, 0.5f, 98, 49);
  // Each coordinate is halfway: x from 0 to 100 gives 50, width from 100 to 200 gives 150.
  EXPECT_RECT(out[1].cell, 50, 50, 150, 150);
  EXPECT_RECT(out[1].rect, 50, 50, 150, 100);
  EXPECT_EQ(out[1].opacity, 1.0f);
  EXPECT_EQ(out[2].opacity, 0.5f);
  // The growth factor is 0.9 + 0.1 · 0.5 = 0.95.
  EXPECT_RECT(out[2].rect, 402.5f, 2.5f, 95, 95);
}

TEST(InterpolatePlacements, EndIsTheTargetWithNoLeavingEntries) {
  const Scene s;
  // Values past the end must give the target itself and not overshoot it.
  for (float t : {1.0f, 1.5f, std::numeric_limits<float>::infinity()}) {
    const auto out = interpolate_placements(s.from, s.to, t);
    ASSERT_EQ(out.size(), 2u) << t;
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(out[i].id, s.to[i].id);
      EXPECT_RECT(out[i].cell, s.to[i].cell.x, s.to[i].cell.y, s.to[i].cell.w, s.to[i].cell.h);
      EXPECT_RECT(out[i].rect, s.to[i].rect.x, s.to[i].rect.y, s.to[i].rect.w, s.to[i].rect.h);
      EXPECT_EQ(out[i].opacity, 1.0f);
      EXPECT_FALSE(out[i].removing);
    }
  }
}

TEST(InterpolatePlacements, ProgressBelowZeroOrNotANumberCountsAsZero) {
  const Scene s;
  const auto at_zero = interpolate_placements(s.from, s.to, 0.0f);
  EXPECT_EQ(interpolate_placements(s.from, s.to, -3.0f), at_zero);
  // A NaN passes unchanged through a plain min and max written with comparisons. It would then
  // spoil the coordinates, and this equality would fail.
  EXPECT_EQ(interpolate_placements(s.from, s.to, std::numeric_limits<float>::quiet_NaN()),
            at_zero);
}

TEST(InterpolatePlacements, SingleFactorsAsPrinted) {
  // 1 − 0.04000002·t and 0.9 + 0.100000024·t: exactly 1 at the end of growth.
  EXPECT_EQ(0.96f - 1.0f, -0.04000002f);
  EXPECT_EQ(1.0f - 0.9f, 0.100000024f);
  EXPECT_EQ(0.9f + (1.0f - 0.9f) * 1.0f, 1.0f);
}

TEST(InterpolatePlacements, FadedLeavingEntriesAreDroppedAndReturningSourcesGlideBack) {
  const std::vector<AnimatedPlacement> from = {
      shown(5, {0, 0, 10, 10}, {0, 0, 10, 10}, 0.0f, true),
      shown(6, {0, 0, 100, 100}, {2, 2, 96, 96}, 0.4f, true),
  };
  const std::vector<Placement> to = {{{50, 50, 100, 100}, {50, 50, 100, 100}, 6}};
  auto out = interpolate_placements(from, to, 0.0f);
  ASSERT_EQ(out.size(), 1u);  // 5 is gone at once, 6 is back and not leaving
  EXPECT_EQ(out[0], shown(6, {0, 0, 100, 100}, {2, 2, 96, 96}, 0.4f, false));
  out = interpolate_placements(from, to, 0.5f);
  // Opacity goes on from where the fade had got to: 0.4 + 0.6 · 0.5 = 0.7. The tolerant comparison
  // allows for float rounding.
  EXPECT_FLOAT_EQ(out[0].opacity, 0.7f);
  EXPECT_RECT(out[0].cell, 25, 25, 100, 100);
}

TEST(InterpolatePlacements, EmptyListsAndAllNew) {
  EXPECT_TRUE(interpolate_placements({}, {}, 0.3f).empty());
  const std::vector<Placement> to = {{{0, 0, 10, 10}, {0, 0, 10, 10}, 1},
                                     {{0, 0, 10, 10}, {0, 0, 10, 10}, 2}};
  const auto out = interpolate_placements({}, to, 0.25f);
  ASSERT_EQ(out.size(), 2u);
  // With nothing to match, each target entry counts as new, and its opacity equals the progress.
  EXPECT_EQ(out[0].opacity, 0.25f);
  EXPECT_EQ(out[1].id, 2u);
}

}  // namespace
}  // namespace brelvano::core
