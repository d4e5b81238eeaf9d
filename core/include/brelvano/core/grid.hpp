#pragma once

// The arranging functions under the layout planner: fitting one source into a
// cell while keeping clear of the badge, scoring candidate arrangements, grids
// of cells and the "autoGrid" planner. All arithmetic is single precision in
// the order written here; the worked layouts depend on it bit for bit.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "brelvano/core/layout_types.hpp"

namespace brelvano::core {

// The single-precision machine epsilon, the least value of a divisor.
inline constexpr float kLayoutEpsilon = 1.1920929e-7f;
// 16:9, the aspect of a source whose frame size is unknown or unusable.
inline constexpr float kDefaultAspect = 16.0f / 9.0f;

// One source as the arranging functions see it, in session order.
struct SourceAspect {
  std::uint32_t id = 0;
  float aspect = kDefaultAspect;  // width / height
};

// The frame the arranging functions work in, in canvas pixels.
struct LayoutArea {
  Rect inner;
  float gap = 0.0f;
  // The badge box grown by the gap on every side; fitted rectangles keep clear of it.
  std::optional<Rect> obstacle;
};

// A finite aspect above 0 clamped to 0.05..20; anything else becomes 16:9.
float clamp_aspect(float aspect) noexcept;

// max(w, 0) * max(h, 0).
float rect_area(const Rect& r) noexcept;

// The rectangle of the given (already clamped) aspect centred in the cell; the
// cell itself when it has no width or height.
Rect fit_rect(const Rect& cell, float aspect) noexcept;

// Places one source in one cell. When the fitted picture would run under the
// obstacle, the cell is split around it and the source moves into the better
// part; with no usable part the placement is empty at the cell's corner.
Placement fit_into_cell(const LayoutArea& area, std::uint32_t id, const Rect& cell,
                        float aspect) noexcept;

struct Subcell {
  std::size_t part = 0;  // index into the parts given
  Rect fitted;
};

// Of the parts more than half a pixel wide and high, the one that shows the
// largest picture of this aspect; of two equal ones the later wins.
std::optional<Subcell> best_subcell(float aspect, std::span<const Rect> parts) noexcept;

struct ScoredCandidate {
  float score = 0.0f;
  std::vector<Placement> placements;
};

// Fits source i into cell i and scores the candidate with the first source
// weighted 8. Needs at least one source and one cell.
ScoredCandidate score_candidate(const LayoutArea& area, std::span<const SourceAspect> sources,
                                std::span<const Rect> cells);
// The score alone, without building the placements.
float candidate_score(const LayoutArea& area, std::span<const SourceAspect> sources,
                      std::span<const Rect> cells) noexcept;

// Fits and scores each candidate in turn and returns the placements of the
// best; a later candidate wins only by more than half a square pixel.
std::vector<Placement> pick_best_candidate(const LayoutArea& area,
                                           std::span<const SourceAspect> sources,
                                           std::span<const float> weights,
                                           std::span<const std::vector<Rect>> candidates);

// n cells in a grid of the given columns and rows over rect, rows filled from
// the top and a short last row centred. Gives min(n, columns * rows) cells.
std::vector<Rect> grid_cells(const Rect& rect, std::size_t n, std::size_t columns,
                             std::size_t rows, float gap);
// Cell i of that grid (i below min(n, columns * rows), columns and rows above 0).
Rect grid_cell(const Rect& rect, std::size_t n, std::size_t columns, std::size_t rows, float gap,
               std::size_t i) noexcept;

// The "autoGrid" arrangement of one or more sources, in the order of the sources.
std::vector<Placement> plan_grid(std::span<const SourceAspect> sources, const LayoutArea& area);
// The same, appended to out, with no allocation beyond out's growth.
void plan_grid_into(std::span<const SourceAspect> sources, const LayoutArea& area,
                    std::vector<Placement>& out);

}  // namespace brelvano::core
