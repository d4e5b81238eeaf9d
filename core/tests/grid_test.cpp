/*
 * Checks how sources with different aspects are laid out in an area that may have an obstacle in
 * one corner. The planner's results are tested first as whole layouts with worked coordinates,
 * then its steps one by one: cleaning the aspect, fitting into a cell, choosing a free part of a
 * cut cell, scoring candidates and building grid cells. In a placement the cell is the space given
 * to a source and the rect is the picture centred in it, so the two differ whenever the aspects
 * do.
 */
#include "brelvano/core/grid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "layout_matchers.hpp"

namespace brelvano::core {
namespace {

constexpr float k169 = 16.0f / 9.0f;

// 1920 x 1080, padding 16, no insets, badge at topRight.
LayoutArea hd_area(bool badge = true) {
  LayoutArea area{{16, 16, 1888, 1048}, 16, std::nullopt};
  if (badge) {
    // The badge covers x 1548 to 1920 and y 0 to 86. The padded area starts at y 16, so a cell cut
    // below the badge loses 70 of its height.
    area.obstacle = Rect{1548, 0, 372, 86};
  }
  return area;
}

// Ids are handed out from 1 in list order, so a test can match a placement to its source by
// position.
std::vector<SourceAspect> sources(std::initializer_list<float> aspects) {
  std::vector<SourceAspect> out;
  std::uint32_t id = 1;
  for (float a : aspects) {
    out.push_back({id++, a});
  }
  return out;
}

TEST(PlanGrid, OneSourceMovesBelowTheBadgeByTheAlongRule) {
  // Unobstructed fit (28.44, 16, 1863.11, 1048) runs under the badge; the left
  // part shows ~1.32 M px², the bottom part ~1.70 M px², under 0.95 x 1.95 M but
  // 0.8 x 1.70 M > 1.32 M.
  const auto p = plan_grid(sources({k169}), hd_area());
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].id, 1u);
  // Below the badge 1048 - 70 = 978 is left. At 16:9 that is 1738.67 wide, and centring in 1888
  // puts the left edge at 16 + 74.67 = 90.67.
  EXPECT_RECT(p[0].cell, 16, 86, 1888, 978);
  EXPECT_RECT(p[0].rect, 90.67f, 86, 1738.67f, 978);
  EXPECT_RECT(fit_rect({16, 16, 1888, 1048}, k169), 28.44f, 16, 1863.11f, 1048);
}

TEST(PlanGrid, TwoSourcesEqualSideBySide) {
  const auto p = plan_grid(sources({k169, k169}), hd_area());
  ASSERT_EQ(p.size(), 2u);
  EXPECT_RECT(p[0].cell, 16, 16, 936, 1048);
  // The right cell reaches under the badge and still is not cut: its picture is 936 / (16 / 9) =
  // 526.5 high and centred, so it starts at y 276.75, well below the badge's 86.
  EXPECT_RECT(p[1].cell, 968, 16, 936, 1048);
  EXPECT_RECT(p[0].rect, 16, 276.75f, 936, 526.5f);
  EXPECT_RECT(p[1].rect, 968, 276.75f, 936, 526.5f);
}

TEST(PlanGrid, TwoSourcesOfDifferentAspectsTakeProportionalWidths) {
  const auto p = plan_grid(sources({1.6f, 9.0f / 16.0f}), hd_area(false));
  ASSERT_EQ(p.size(), 2u);
  // After the gap 1872 is left to share. The aspects 1.6 and 0.5625 add up to 2.1625, so the first
  // cell gets 1872 x 1.6 / 2.1625 = 1385.06.
  EXPECT_RECT(p[0].cell, 16, 16, 1385.06f, 1048);
  EXPECT_RECT(p[1].cell, 1417.06f, 16, 486.94f, 1048);
}

TEST(PlanGrid, ThreeSourcesPutTheBigCellAwayFromTheBadge) {
  const auto with_badge = plan_grid(sources({k169, k169, k169}), hd_area());
  ASSERT_EQ(with_badge.size(), 3u);
  // With the badge the big cell takes the right column. Its centred picture starts at y 276.75 and
  // clears the badge, while a small cell there would be filled from y 16 and have to be cut.
  // Without the badge the big cell is on the left.
  EXPECT_RECT(with_badge[0].cell, 968, 16, 936, 1048);
  EXPECT_RECT(with_badge[1].cell, 16, 16, 936, 516);
  EXPECT_RECT(with_badge[2].cell, 16, 548, 936, 516);

  const auto without = plan_grid(sources({k169, k169, k169}), hd_area(false));
  ASSERT_EQ(without.size(), 3u);
  EXPECT_RECT(without[0].cell, 16, 16, 936, 1048);
  EXPECT_RECT(without[1].cell, 968, 16, 936, 516);
  EXPECT_RECT(without[2].cell, 968, 548, 936, 516);
}

TEST(PlanGrid, FourSourcesTwoByTwoWithTheTopRightCellCut) {
  const auto p = plan_grid(sources({k169, k169, k169, k169}), hd_area());
  ASSERT_EQ(p.size(), 4u);
  EXPECT_RECT(p[0].cell, 16, 16, 936, 516);
  // Only this cell's picture meets the badge. Its top moves from 16 to 86 and its height from 516
  // to 446; the other three cells keep their size, so the row is no longer even.
  EXPECT_RECT(p[1].cell, 968, 86, 936, 446);
  EXPECT_RECT(p[1].rect, 1039.56f, 86, 792.89f, 446);
  EXPECT_RECT(p[2].cell, 16, 548, 936, 516);
  EXPECT_RECT(p[3].cell, 968, 548, 936, 516);
}

TEST(PlanGrid, FiveSourcesThreeByTwoWithTheShortRowCentred) {
  const auto p = plan_grid(sources({k169, k169, k169, k169, k169}), hd_area());
  ASSERT_EQ(p.size(), 5u);
  EXPECT_RECT(p[0].cell, 16, 16, 618.67f, 516);
  // Three columns are (1888 - 32) / 3 = 618.67 wide. Two of them with a gap take 1253.33, so the
  // short row starts at 16 + (1888 - 1253.33) / 2 = 333.33.
  EXPECT_RECT(p[3].cell, 333.33f, 548, 618.67f, 516);
  EXPECT_RECT(p[4].cell, 968, 548, 618.67f, 516);
}

TEST(PlanGrid, SixAndSevenSourcesGiveOnePlacementEachInOrder) {
  for (std::size_t n : {6u, 7u, 9u, 10u}) {
    std::vector<SourceAspect> s(n, SourceAspect{0, k169});
    for (std::size_t i = 0; i < n; ++i) {
      s[i].id = static_cast<std::uint32_t>(i + 1);
    }
    const auto p = plan_grid(s, hd_area());
    ASSERT_EQ(p.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(p[i].id, i + 1);
    }
  }
  // Seven sources: ⌈√7⌉ = 3 columns, 3 rows; the last row holds one centred cell.
  std::vector<SourceAspect> seven(7, SourceAspect{1, 1.0f});
  const auto p = plan_grid(seven, hd_area(false));
  const float cw = (1888.0f - 2 * 16) / 3;
  EXPECT_RECT(p[6].cell, 16 + (1888 - cw) * 0.5f, 16 + 2 * ((1048.0f - 32) / 3 + 16), cw,
              (1048.0f - 32) / 3);
}

// Zero, negative, infinite and NaN aspects are replaced by 16:9, while finite positive ones are
// limited to 0.05 to 20. Fitting applies the same rule: 100 becomes 20, so a 1000 wide cell holds
// a picture 50 high.
TEST(ClampAspect, UnusableAspectsBecomeSixteenByNine) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    float out;
  };
  for (const Case c : {Case{0, k169}, Case{-1, k169}, Case{nan, k169}, Case{inf, k169},
                       Case{-inf, k169}, Case{100, 20}, Case{0.01f, 0.05f}, Case{1.5f, 1.5f}}) {
    EXPECT_EQ(clamp_aspect(c.in), c.out) << c.in;
  }
  const LayoutArea open{{0, 0, 1000, 1000}, 0, std::nullopt};
  EXPECT_RECT(fit_into_cell(open, 1, {0, 0, 1000, 1000}, nan).rect, 0, 218.75f, 1000, 562.5f);
  EXPECT_RECT(fit_into_cell(open, 1, {0, 0, 1000, 1000}, 100).rect, 0, 475, 1000, 50);
}

TEST(FitIntoCell, CellsUnderTheObstacleOrWithoutAreaGiveEmptyOrCellPlacements) {
  LayoutArea area{{0, 0, 1000, 1000}, 0, Rect{100, 100, 200, 200}};
  const Placement under = fit_into_cell(area, 7, {150, 150, 50, 50}, 1.0f);
  EXPECT_EQ(under.id, 7u);
  // A cell wholly inside the obstacle shrinks to no size at its own corner. The placement is still
  // returned with its id, so the source does not drop out of the list.
  EXPECT_EQ(under.cell, (Rect{150, 150, 0, 0}));
  EXPECT_EQ(under.rect, (Rect{150, 150, 0, 0}));

  // A cell with no width keeps its fitted rectangle equal to the cell.
  const Placement flat = fit_into_cell(area, 7, {500, 500, 0, 40}, 1.0f);
  EXPECT_EQ(flat.cell, (Rect{500, 500, 0, 40}));
  EXPECT_EQ(flat.rect, flat.cell);

  // Touching edges do not overlap.
  const Placement touching = fit_into_cell(area, 7, {300, 100, 100, 100}, 1.0f);
  EXPECT_EQ(touching.rect, (Rect{300, 100, 100, 100}));

  // NaN cells never produce an overlap split (comparisons fail) and stay as given.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Placement bad = fit_into_cell(area, 7, {nan, 0, 100, 100}, 1.0f);
  EXPECT_TRUE(std::isnan(bad.cell.x));
}

TEST(BestSubcell, LargestFitWinsAndTheLaterOfEqualOnes) {
  const std::vector<Rect> parts = {{0, 0, 100, 100}, {200, 0, 100, 100}, {0, 0, 0.5f, 100}};
  const auto best = best_subcell(1.0f, parts);
  ASSERT_TRUE(best);
  // Parts 0 and 1 both hold a 100 x 100 picture, and the later index is returned on a tie.
  EXPECT_EQ(best->part, 1u);
  const std::vector<Rect> thin = {{0, 0, 0.5f, 100}, {0, 0, 100, 0.4f}};
  // Each of these parts has a side of half a pixel or less, and such slivers count as no place at
  // all.
  EXPECT_FALSE(best_subcell(1.0f, thin));
}

TEST(PickBestCandidate, ALaterCandidateMustWinByMoreThanHalfASquarePixel) {
  const LayoutArea open{{0, 0, 100, 100}, 0, std::nullopt};
  const auto s = sources({1.0f, 1.0f});
  const std::vector<float> weights = {1.0f, 2.0f};
  // Scores 100 and 100.5: a tie by the rule, the earlier candidate stays.
  const std::vector<std::vector<Rect>> tie = {{{0, 0, 10, 10}, {0, 0, 0, 0}},
                                              {{0, 0, 10, 10}, {50, 50, 0.5f, 1}}};
  auto p = pick_best_candidate(open, s, weights, tie);
  ASSERT_EQ(p.size(), 2u);
  // The second source fits as 0.5 x 0.5, an area of 0.25 that its weight doubles to 0.5. That is
  // exactly the margin and not more, so the first candidate's empty cell is kept.
  EXPECT_EQ(p[1].cell, (Rect{0, 0, 0, 0}));
  // Scores 100 and 102: the later one wins.
  const std::vector<std::vector<Rect>> win = {{{0, 0, 10, 10}, {0, 0, 0, 0}},
                                              {{0, 0, 10, 10}, {50, 50, 1, 1}}};
  p = pick_best_candidate(open, s, weights, win);
  // A 1 x 1 picture with weight 2 adds 2, which is beyond the margin.
  EXPECT_EQ(p[1].cell, (Rect{50, 50, 1, 1}));
  EXPECT_TRUE(pick_best_candidate(open, s, weights, {}).empty());
}

TEST(ScoreCandidate, FirstSourceWeightedEight) {
  const LayoutArea open{{0, 0, 100, 100}, 0, std::nullopt};
  const auto s = sources({1.0f, 1.0f, 1.0f});
  const std::vector<Rect> cells = {{0, 0, 10, 10}, {0, 0, 2, 2}};
  const ScoredCandidate scored = score_candidate(open, s, cells);
  // The first picture counts 8 x 100 and the second 1 x 4, 804 in all. There are three sources but
  // two cells, so the third source gets neither score nor placement.
  EXPECT_EQ(scored.score, 8.0f * 100 + 4);
  EXPECT_EQ(scored.placements.size(), 2u);
  // The score can also be had without placements, and both ways must agree or the choice between
  // candidates would depend on which was used.
  EXPECT_EQ(candidate_score(open, s, cells), scored.score);
}

TEST(GridCells, ShortLastRowIsCentredAndLeftOverRowsStayEmpty) {
  const auto cells = grid_cells({0, 0, 100, 300}, 5, 2, 3, 10);
  ASSERT_EQ(cells.size(), 5u);
  const float ch = (300.0f - 20) / 3;
  EXPECT_RECT(cells[0], 0, 0, 45, ch);
  EXPECT_RECT(cells[1], 55, 0, 45, ch);
  EXPECT_RECT(cells[3], 55, ch + 10, 45, ch);
  // Cells are (100 - 10) / 2 = 45 wide, so the single one in the last row starts at (100 - 45) / 2
  // = 27.5.
  EXPECT_RECT(cells[4], 27.5f, 2 * (ch + 10), 45, ch);
  // More cells than the grid holds: only the grid's cells.
  EXPECT_EQ(grid_cells({0, 0, 100, 100}, 9, 2, 2, 0).size(), 4u);
  EXPECT_TRUE(grid_cells({0, 0, 100, 100}, 3, 0, 2, 0).empty());
  // A gap wider than the area gives cells of no size, never negative ones.
  EXPECT_EQ(grid_cells({0, 0, 10, 10}, 4, 2, 2, 50)[0].w, 0.0f);
}

}  // namespace
}  // namespace brelvano::core
