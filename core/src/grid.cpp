/*
 * Divides a rectangle into cells, fits each source into its cell at its own aspect ratio, and
 * chooses among layouts by fitted area. plan_grid_into picks a planner from the number of sources:
 * those for two, three, five and six build candidate cells in a fixed buffer, offer them with a
 * score to BestCandidate and fit the winner into the output, while the other counts have one
 * layout and no choice to make. Scores allow for the obstacle in the same way as the final
 * placements do. The planners append to the output and do not clear it.
 */
#include "brelvano/core/grid.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "brelvano/core/numeric.hpp"

namespace brelvano::core {
namespace {

// std::fmax and std::fmin as the C library computes them (a NaN gives way to the other
// operand; of two zeros the second is returned), inlined: GCC calls the library for them,
// and the three-source planner takes hundreds per layout.
inline float fmax(float x, float y) noexcept {
  if (std::isnan(x)) return y;
  if (std::isnan(y)) return x;
  return x > y ? x : y;
}
inline float fmin(float x, float y) noexcept {
  if (std::isnan(x)) return y;
  if (std::isnan(y)) return x;
  return x < y ? x : y;
}

// A session holds at most six sources; the candidates of the choosing planners
// are built in fixed buffers of this size so that planning does not allocate.
constexpr std::size_t kMaxCandidateCells = 6;
using CellBuffer = std::array<Rect, kMaxCandidateCells>;

// The comparisons are strict, so rectangles that only share an edge do not overlap.
bool overlaps(const Rect& o, const Rect& f) noexcept {
  return o.x + o.w > f.x && f.x + f.w > o.x && o.y + o.h > f.y && f.y + f.h > o.y;
}

// Σ weightᵢ × fitted area over i < min(weights, cells, sources).
float weighted_score(const LayoutArea& area, std::span<const SourceAspect> sources,
                     std::span<const float> weights, std::span<const Rect> cells) noexcept {
  const std::size_t l = std::min(cells.size(), sources.size());
  const std::size_t scored = std::min(weights.size(), l);
  float score = 0.0f;
  for (std::size_t i = 0; i < scored; ++i) {
    const Placement p = fit_into_cell(area, sources[i].id, cells[i], sources[i].aspect);
    score += weights[i] * rect_area(p.rect);
  }
  return score;
}

// Adds to whatever out already holds; surplus cells or sources are ignored.
void append_fits(const LayoutArea& area, std::span<const SourceAspect> sources,
                 std::span<const Rect> cells, std::vector<Placement>& out) {
  const std::size_t l = std::min(cells.size(), sources.size());
  for (std::size_t i = 0; i < l; ++i) {
    out.push_back(fit_into_cell(area, sources[i].id, cells[i], sources[i].aspect));
  }
}

// Keeps the first candidate unless a later one scores more than half a square
// pixel better; the caller fits the winner once more into its output.
class BestCandidate {
 public:
  void offer(float score, const CellBuffer& cells, std::size_t count) noexcept {
    // have_ lets the first candidate in even with a score of 0. With a best score of 100, a later
    // 100.5 is refused and 100.75 wins, so near ties go to the candidate offered first. The cells
    // are copied, which lets the planners reuse one buffer.
    if (!have_ || score > best_score_ + 0.5f) {
      have_ = true;
      best_score_ = score;
      best_ = cells;
      count_ = count;
    }
  }
  std::span<const Rect> cells() const noexcept { return {best_.data(), count_}; }

 private:
  bool have_ = false;
  float best_score_ = 0.0f;
  CellBuffer best_{};
  std::size_t count_ = 0;
};

// Weighs four layouts: equal columns, equal rows, columns sized by aspect and rows sized by
// inverse aspect. The equal splits are offered first and so win near ties.
void plan_two(std::span<const SourceAspect> s, const LayoutArea& area,
              std::vector<Placement>& out) {
  const auto [ix, iy, iw, ih] = area.inner;
  const float p = area.gap;
  // The gap is taken off before the split, so two cells and the gap between them fill the inner
  // rectangle; the floor of 0 covers a gap wider than the rectangle.
  const float wp = fmax(iw - p, 0.0f);
  const float hp = fmax(ih - p, 0.0f);
  const float a0 = clamp_aspect(s[0].aspect);
  const float a1 = clamp_aspect(s[1].aspect);
  constexpr std::array<float, 2> weights = {1.0f, 1.0f};

  BestCandidate best;
  CellBuffer c{};
  auto offer = [&] { best.offer(weighted_score(area, s, weights, {c.data(), 2}), c, 2); };

  c[0] = {ix, iy, 0.5f * wp, ih};
  c[1] = {ix + 0.5f * wp + p, iy, 0.5f * wp, ih};
  offer();
  c[0] = {ix, iy, iw, 0.5f * hp};
  c[1] = {ix, iy + 0.5f * hp + p, iw, 0.5f * hp};
  offer();
  // Widths in proportion to aspect let both sources reach the same height. With wp 900 and aspects
  // 2 and 1 the columns are 600 and 300 wide, and each source can be 300 high.
  const float sum_a = fmax(a0 + a1, kLayoutEpsilon);
  const float w0 = wp * a0 / sum_a;
  const float w1 = wp * a1 / sum_a;
  c[0] = {ix, iy, w0, ih};
  c[1] = {ix + w0 + p, iy, w1, ih};
  offer();
  // Stacked sources share a width, so heights follow the inverse aspect: with hp 900 and aspects 2
  // and 1 the rows are 300 and 600 high, and both sources can be 600 wide. clamp_aspect has ruled
  // out a division by zero here.
  const float sum_inv = fmax(1.0f / a0 + 1.0f / a1, kLayoutEpsilon);
  const float h0 = hp * (1.0f / a0) / sum_inv;
  const float h1 = hp * (1.0f / a1) / sum_inv;
  c[0] = {ix, iy, iw, h0};
  c[1] = {ix, iy + h0 + p, iw, h1};
  offer();

  append_fits(area, s, best.cells(), out);
}

// A fitted rect relative to its cell's corner, for cells of one size and aspect.
// fit_rect places it at the corner plus this offset, so a cell of that size
// anywhere shares it.
struct FitShape {
  float dx, dy, w, h, area;
};

// Fitting at the origin makes the x and y of the result the offsets from the cell's corner.
FitShape fit_shape(float cw, float ch, float a) noexcept {
  const Rect r = fit_rect({0.0f, 0.0f, cw, ch}, a);
  return {r.x, r.y, r.w, r.h, rect_area(r)};
}

// rect_area(fit_into_cell(area, id, cell, a).rect), with the fit taken from
// the cell's shape unless it meets the obstacle.
float fitted_area(const LayoutArea& area, const Rect& cell, float a,
                  const FitShape& shape) noexcept {
  if (area.obstacle &&
      overlaps(*area.obstacle, {cell.x + shape.dx, cell.y + shape.dy, shape.w, shape.h})) {
    // The id 0 is a filler, since only the area of the placement is used.
    return rect_area(fit_into_cell(area, 0, cell, a).rect);
  }
  return shape.area;
}

// Three sources weigh 48 candidates. Their cells come in few sizes and the
// obstacle meets few of them, so each size is fitted once and only the cells
// that meet the obstacle are fitted in full; the scores are those of
// weighted_score, summed in the same order.
void plan_three(std::span<const SourceAspect> s, const LayoutArea& area,
                std::vector<Placement>& out) {
  const auto [ix, iy, iw, ih] = area.inner;
  const float p = area.gap;
  const float wp = fmax(iw - p, 0.0f);
  const float hp = fmax(ih - p, 0.0f);
  const float a0 = clamp_aspect(s[0].aspect);
  const float a1 = clamp_aspect(s[1].aspect);
  const float a2 = clamp_aspect(s[2].aspect);
  constexpr std::array<float, 6> shares = {0.5f, 0.55f, 0.6f, 0.65f, 0.7f, 0.75f};

  // Shares of the two smaller cells, as heights when stacked (column) and widths when side by side
  // (row). The first weighting splits evenly. The second uses inverse aspects for heights and
  // aspects for widths, as in plan_two: with a1 2 and a2 1, the stacked cells take one third and
  // two thirds of hp.
  struct Weighting {
    float column1, column2, row1, row2;
  };
  const std::array<Weighting, 2> weightings = {
      Weighting{1.0f, 1.0f, 1.0f, 1.0f},
      Weighting{1.0f / a1, 1.0f / a2, a1, a2},
  };

  BestCandidate best;
  CellBuffer c{};
  // Scores the cells now in c, so all three must be written before the call. The area of c[0]
  // comes in as an argument because it does not depend on the weighting and is worked out once per
  // share.
  auto offer = [&](float big_area, const FitShape& second, const FitShape& third) {
    float score = 0.0f;
    score += big_area;
    score += fitted_area(area, c[1], a1, second);
    score += fitted_area(area, c[2], a2, third);
    best.offer(score, c, 3);
  };

  for (const float f : shares) {
    // The two shares add up to about 1; dividing by their sum keeps the big and small cells
    // together at wp or hp. With wp 1000 and f 0.6, bw is about 600 and rw about 400.
    const float d = fmax(f + (1.0f - f), kLayoutEpsilon);
    const float bw = f * wp / d;
    const float bh = f * hp / d;
    const float rw = (1.0f - f) * wp / d;
    const float rh = (1.0f - f) * hp / d;
    const Rect big_left{ix, iy, bw, ih};
    const Rect big_right{ix + rw + p, iy, bw, ih};
    const Rect big_top{ix, iy, iw, bh};
    const Rect big_bottom{ix, iy + rh + p, iw, bh};
    // The left and right cells have one size, as do the top and bottom ones, so two shapes serve
    // four positions.
    const FitShape tall = fit_shape(bw, ih, a0);
    const FitShape wide = fit_shape(iw, bh, a0);
    const float left_area = fitted_area(area, big_left, a0, tall);
    const float right_area = fitted_area(area, big_right, a0, tall);
    const float top_area = fitted_area(area, big_top, a0, wide);
    const float bottom_area = fitted_area(area, big_bottom, a0, wide);
    for (const Weighting& q : weightings) {
      const float column_sum = fmax(q.column1 + q.column2, kLayoutEpsilon);
      const float h1 = hp * q.column1 / column_sum;
      const float h2 = hp * q.column2 / column_sum;
      const float row_sum = fmax(q.row1 + q.row2, kLayoutEpsilon);
      const float w1 = wp * q.row1 / row_sum;
      const float w2 = wp * q.row2 / row_sum;
      const FitShape column1 = fit_shape(rw, h1, a1);
      const FitShape column2 = fit_shape(rw, h2, a2);
      const FitShape row1 = fit_shape(w1, rh, a1);
      const FitShape row2 = fit_shape(w2, rh, a2);
      auto column_at = [&](float x) {
        c[1] = {x, iy, rw, h1};
        c[2] = {x, iy + h1 + p, rw, h2};
      };
      auto row_at = [&](float y) {
        c[1] = {ix, y, w1, rh};
        c[2] = {ix + w1 + p, y, w2, rh};
      };

      // The big cell goes left, right, top, then bottom, with the small cells on the opposite
      // side. This order, like that of the shares and weightings, decides near ties in
      // BestCandidate, so changing it can change the layout.
      c[0] = big_left;
      column_at(ix + bw + p);
      offer(left_area, column1, column2);
      column_at(ix);
      c[0] = big_right;
      offer(right_area, column1, column2);
      c[0] = big_top;
      row_at(iy + bh + p);
      offer(top_area, row1, row2);
      row_at(iy);
      c[0] = big_bottom;
      offer(bottom_area, row1, row2);
    }
  }

  append_fits(area, s, best.cells(), out);
}

void plan_grid_only(std::span<const SourceAspect> s, const LayoutArea& area, std::size_t columns,
                    std::size_t rows, std::vector<Placement>& out) {
  // Sources beyond the number of grid cells get no placement.
  const std::size_t cells = std::min(s.size(), columns * rows);
  for (std::size_t i = 0; i < cells; ++i) {
    const Rect cell = grid_cell(area.inner, s.size(), columns, rows, area.gap, i);
    out.push_back(fit_into_cell(area, s[i].id, cell, s[i].aspect));
  }
}

// Needs at most six sources, the capacity of the cell buffer. Three columns by two rows is offered
// first, so two by three must beat it by more than the margin.
void plan_five_or_six(std::span<const SourceAspect> s, const LayoutArea& area,
                      std::vector<Placement>& out) {
  constexpr std::array<float, 6> weights = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  const std::size_t n = s.size();
  BestCandidate best;
  CellBuffer c{};
  for (const auto& [columns, rows] : {std::pair<std::size_t, std::size_t>{3, 2}, {2, 3}}) {
    for (std::size_t i = 0; i < n; ++i) {
      c[i] = grid_cell(area.inner, n, columns, rows, area.gap, i);
    }
    best.offer(weighted_score(area, s, weights, {c.data(), n}), c, n);
  }
  append_fits(area, s, best.cells(), out);
}

}  // namespace

// A NaN, infinite, zero or negative aspect becomes kDefaultAspect; other values are limited, so
// 0.01 gives 0.05. Callers can therefore divide by the result.
float clamp_aspect(float aspect) noexcept {
  if (std::isfinite(aspect) && aspect > 0.0f) {
    return std::clamp(aspect, 0.05f, 20.0f);
  }
  return kDefaultAspect;
}

// Negative sides count as 0; otherwise two of them would multiply to a positive area.
float rect_area(const Rect& r) noexcept { return fmax(r.w, 0.0f) * fmax(r.h, 0.0f); }

// Centres the largest rectangle of aspect a in the cell; a must be positive. In a 400 by 200 cell,
// aspect 1 gives 200 by 200 moved 100 right, and aspect 4 gives 400 by 100 moved 50 down.
Rect fit_rect(const Rect& cell, float a) noexcept {
  const auto [cx, cy, cw, ch] = cell;
  // Written as negations so that a NaN size also leaves here, before the division by ch.
  if (!(cw > 0.0f) || !(ch > 0.0f)) {
    return cell;
  }
  float fw;
  float fh;
  if (cw / ch > a) {
    fw = a * ch;
    fh = ch;
  } else {
    fw = cw;
    fh = cw / a;
  }
  return {cx + (cw - fw) * 0.5f, cy + (ch - fh) * 0.5f, fw, fh};
}

std::optional<Subcell> best_subcell(float aspect, std::span<const Rect> parts) noexcept {
  const float a = clamp_aspect(aspect);
  std::optional<Subcell> best;
  float best_area = 0.0f;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Rect& part = parts[i];
    // Parts at most half a pixel wide or high do not count, which also discards the negative sizes
    // that fit_into_cell can produce.
    if (!(part.w > 0.5f) || !(part.h > 0.5f)) {
      continue;
    }
    const Rect fitted = fit_rect(part, a);
    const float area = rect_area(fitted);
    // With >=, the later of two equal parts wins: the right or the lower strip in fit_into_cell.
    if (!best || area >= best_area) {
      best = Subcell{i, fitted};
      best_area = area;
    }
  }
  return best;
}

// Fits the source in the whole cell and keeps that if it misses the obstacle. Otherwise it tries
// the strips left and right of the obstacle, then those above and below, and returns the chosen
// strip as the placement's cell in place of the one passed in.
Placement fit_into_cell(const LayoutArea& area, std::uint32_t id, const Rect& cell,
                        float aspect) noexcept {
  const float a = clamp_aspect(aspect);
  const Rect fitted = fit_rect(cell, a);
  if (!area.obstacle || !overlaps(*area.obstacle, fitted)) {
    return {cell, fitted, id};
  }
  const auto [ox, oy, ow, oh] = *area.obstacle;
  const auto [cx, cy, cw, ch] = cell;
  const float xr = fmax(ox + ow, cx);
  const float yb = fmax(oy + oh, cy);
  // A strip's width is negative where the obstacle reaches past the cell. For a cell from 0 to 400
  // and an obstacle from 300 to 500, the left strip is 300 wide and the right one -100, which
  // best_subcell skips.
  const std::array<Rect, 2> across = {Rect{cx, cy, fmin(ox - cx, cw), ch},
                                      Rect{xr, cy, cx + cw - xr, ch}};
  const std::array<Rect, 2> along = {Rect{cx, cy, cw, fmin(oy - cy, ch)},
                                     Rect{cx, yb, cw, cy + ch - yb}};
  const std::optional<Subcell> across_best = best_subcell(a, across);
  const std::optional<Subcell> along_best = best_subcell(a, along);

  if (!across_best && !along_best) {
    // The source still gets a placement, of zero size at the cell's corner, so the result keeps
    // one entry per fitted source and scores nothing for this one.
    const Rect empty{cx, cy, 0.0f, 0.0f};
    return {empty, empty, id};
  }
  bool take_along;
  if (!across_best) {
    take_along = true;
  } else if (!along_best) {
    take_along = false;
  } else {
    const float along_area = rect_area(along_best->fitted);
    const float across_area = rect_area(across_best->fitted);
    // The strip above or below wins if it keeps 95% of the unobstructed area or is over 1.25 times
    // the side strip. With 1000 unobstructed and 900 along, a side strip of 700 loses (720 > 700)
    // but one of 750 wins.
    take_along = along_area >= 0.95f * rect_area(fitted) || 0.8f * along_area > across_area;
  }
  if (take_along) {
    return {along[along_best->part], along_best->fitted, id};
  }
  return {across[across_best->part], across_best->fitted, id};
}

// The first source counts eight times: fitted areas of 100, 50 and 50 score 900. score_candidate
// repeats this weighting, so the two must change together.
float candidate_score(const LayoutArea& area, std::span<const SourceAspect> sources,
                      std::span<const Rect> cells) noexcept {
  const std::size_t l = std::min(sources.size(), cells.size());
  float score = 0.0f;
  for (std::size_t i = 0; i < l; ++i) {
    const float fitted =
        rect_area(fit_into_cell(area, sources[i].id, cells[i], sources[i].aspect).rect);
    score = i == 0 ? 8.0f * fitted : score + fitted;
  }
  return score;
}

// Takes the areas from the placements it has just built, so a caller that needs both score and
// placements fits each source once.
ScoredCandidate score_candidate(const LayoutArea& area, std::span<const SourceAspect> sources,
                                std::span<const Rect> cells) {
  ScoredCandidate result;
  append_fits(area, sources, cells, result.placements);
  for (std::size_t i = 0; i < result.placements.size(); ++i) {
    const float fitted = rect_area(result.placements[i].rect);
    result.score = i == 0 ? 8.0f * fitted : result.score + fitted;
  }
  return result;
}

// Follows the rule of BestCandidate for lists of any length: the first candidate stands unless a
// later one gains more than 0.5. Sources without a weight add nothing to the score but are still
// placed. No candidates gives an empty result.
std::vector<Placement> pick_best_candidate(const LayoutArea& area,
                                           std::span<const SourceAspect> sources,
                                           std::span<const float> weights,
                                           std::span<const std::vector<Rect>> candidates) {
  std::vector<Placement> best;
  float best_score = 0.0f;
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    const float score = weighted_score(area, sources, weights, candidates[c]);
    if (c == 0 || score > best_score + 0.5f) {
      best_score = score;
      // append_fits only adds, so the previous winner has to go first.
      best.clear();
      append_fits(area, sources, candidates[c], best);
    }
  }
  return best;
}

// Needs non-zero columns and rows and i below n; a larger i could wrap the unsigned subtraction
// that finds k.
Rect grid_cell(const Rect& rect, std::size_t n, std::size_t columns, std::size_t rows, float gap,
               std::size_t i) noexcept {
  const float fc = static_cast<float>(columns);
  const float fr = static_cast<float>(rows);
  const float cw = fmax((rect.w - (fc - 1.0f) * gap) / fc, 0.0f);
  const float ch = fmax((rect.h - (fr - 1.0f) * gap) / fr, 0.0f);
  const std::size_t r = i / columns;
  const std::size_t c = i % columns;
  // k is the number of cells in this row, and x0 centres a short row. With n 5, 3 columns, width
  // 320 and gap 10, cells are 100 wide; the second row holds 2, spans 210 and starts 55 in.
  const std::size_t k = std::min(columns, n - r * columns);
  const float fk = static_cast<float>(k);
  const float x0 = rect.x + (rect.w - ((fk - 1.0f) * gap + fk * cw)) * 0.5f;
  return {x0 + static_cast<float>(c) * (cw + gap), rect.y + static_cast<float>(r) * (ch + gap),
          cw, ch};
}

std::vector<Rect> grid_cells(const Rect& rect, std::size_t n, std::size_t columns,
                             std::size_t rows, float gap) {
  std::vector<Rect> cells;
  // grid_cell divides by both counts, so a zero must stop here.
  if (columns == 0 || rows == 0) {
    return cells;
  }
  const std::size_t count = std::min(n, columns * rows);
  cells.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    cells.push_back(grid_cell(rect, n, columns, rows, gap, i));
  }
  return cells;
}

void plan_grid_into(std::span<const SourceAspect> sources, const LayoutArea& area,
                    std::vector<Placement>& out) {
  const std::size_t n = sources.size();
  switch (n) {
    case 0:
      return;
    case 1:
      out.push_back(fit_into_cell(area, sources[0].id, area.inner, sources[0].aspect));
      return;
    case 2:
      plan_two(sources, area, out);
      return;
    case 3:
      plan_three(sources, area, out);
      return;
    case 4:
      plan_grid_only(sources, area, 2, 2, out);
      return;
    case 5:
    case 6:
      plan_five_or_six(sources, area, out);
      return;
    default: {
      // Columns are the square root rounded up, and rows are then rounded up to hold every source:
      // 7 gives 3 by 3, 10 gives 4 by 3.
      const auto columns =
          saturating_cast<std::size_t>(std::ceil(std::sqrt(static_cast<float>(n))));
      const std::size_t rows = (n + columns - 1) / columns;
      plan_grid_only(sources, area, columns, rows, out);
      return;
    }
  }
}

std::vector<Placement> plan_grid(std::span<const SourceAspect> sources, const LayoutArea& area) {
  std::vector<Placement> out;
  out.reserve(sources.size());
  plan_grid_into(sources, area, out);
  return out;
}

}  // namespace brelvano::core
