// The floating remote's drawings, by the symbol names its buttons try.

#include <array>
#include <numbers>

#include "brelvano/platform/symbol_glyphs.hpp"

namespace brelvano::platform {

namespace {

// Draws the symbols as cairo paths in a square from 0 to 1, with y growing downward, and lists
// them in a table that pairs a name with its function. The functions build a path and then fill or
// stroke it with whatever colour, line width and scale the context already has, so the caller sets
// those first. Filling or stroking uses up the path, which is why shapes that mix the two are
// built in separate steps.
constexpr double kPi = std::numbers::pi;

// Adds a box to the path without painting it, so several can share one fill or stroke. The new
// sub-path stops cairo from drawing a line from the last point to the first arc; the straight
// sides come from cairo joining one arc to the next. The radius should not exceed half the shorter
// side.
void rounded_box(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
  cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
  cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

// Leaves painting to the caller: filled it is a disc, stroked it is a ring.
void dot(cairo_t* cr, double x, double y, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x, y, r, 0.0, 2.0 * kPi);
}

void ellipsis(cairo_t* cr) {
  for (const double x : {0.2, 0.5, 0.8}) dot(cr, x, 0.5, 0.08);
  cairo_fill(cr);
}

// Boxes span 0.12 to 0.44 and 0.56 to 0.88 both ways, so the gap between them equals the outer
// margin of 0.12.
void grid(cairo_t* cr, bool filled) {
  for (const double x : {0.12, 0.56}) {
    for (const double y : {0.12, 0.56}) rounded_box(cr, x, y, 0.32, 0.32, 0.06);
  }
  if (filled) {
    cairo_fill(cr);
  } else {
    cairo_stroke(cr);
  }
}
void square_grid(cairo_t* cr) { grid(cr, false); }
void square_grid_fill(cairo_t* cr) { grid(cr, true); }

void rectangle_bottomthird(cairo_t* cr) {
  rounded_box(cr, 0.08, 0.18, 0.84, 0.64, 0.08);
  cairo_stroke(cr);
  // The outline was used up by the stroke, so the fill covers just these three boxes. They are 0.2
  // wide with gaps of 0.03, the last ending at 0.82.
  for (const double x : {0.16, 0.39, 0.62}) rounded_box(cr, x, 0.58, 0.2, 0.16, 0.03);
  cairo_fill(cr);
}

void rectangle_split(cairo_t* cr) {
  rounded_box(cr, 0.08, 0.22, 0.84, 0.56, 0.08);
  // The dividers join the outline's path, each begun with a move so that nothing connects them,
  // and one stroke paints the lot.
  cairo_move_to(cr, 0.36, 0.22);
  cairo_line_to(cr, 0.36, 0.78);
  cairo_move_to(cr, 0.64, 0.22);
  cairo_line_to(cr, 0.64, 0.78);
  cairo_stroke(cr);
}

void rectangle(cairo_t* cr) {
  rounded_box(cr, 0.08, 0.2, 0.84, 0.6, 0.08);
  cairo_stroke(cr);
}

void scope(cairo_t* cr) {
  dot(cr, 0.5, 0.5, 0.32);
  cairo_stroke(cr);
  // The ring of radius 0.32 meets the axes at 0.18 and 0.82, so ticks from 0.06 to 0.28 and from
  // 0.72 to 0.94 cross it.
  for (const auto& [x0, y0, x1, y1] : std::array<std::array<double, 4>, 4>{
           {{0.5, 0.06, 0.5, 0.28}, {0.5, 0.72, 0.5, 0.94}, {0.06, 0.5, 0.28, 0.5}, {0.72, 0.5, 0.94, 0.5}}}) {
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
  }
  cairo_stroke(cr);
  dot(cr, 0.5, 0.5, 0.06);
  cairo_fill(cr);
}

void viewfinder(cairo_t* cr) {
  // A corner and the signs that point inward from it. The top right one, (0.88, 0.12) with -1 and
  // 1, is drawn from (0.88, 0.34) through the corner to (0.66, 0.12).
  for (const auto& [cx, cy, dx, dy] : std::array<std::array<double, 4>, 4>{
           {{0.12, 0.12, 1, 1}, {0.88, 0.12, -1, 1}, {0.12, 0.88, 1, -1}, {0.88, 0.88, -1, -1}}}) {
    cairo_move_to(cr, cx, cy + 0.22 * dy);
    cairo_line_to(cr, cx, cy);
    cairo_line_to(cr, cx + 0.22 * dx, cy);
  }
  cairo_stroke(cr);
  dot(cr, 0.5, 0.5, 0.12);
  cairo_stroke(cr);
}

void square_on_square(cairo_t* cr) {
  rounded_box(cr, 0.3, 0.1, 0.6, 0.6, 0.08);
  cairo_stroke(cr);
  cairo_move_to(cr, 0.1, 0.36);
  cairo_line_to(cr, 0.1, 0.82);
  // Turns the bottom left corner from (0.1, 0.82) to (0.18, 0.9). The negative direction gives the
  // short quarter turn; cairo_arc would go the long way round.
  cairo_arc_negative(cr, 0.18, 0.82, 0.08, kPi, kPi / 2);
  cairo_line_to(cr, 0.64, 0.9);
  cairo_stroke(cr);
}

void rectangle_on_rectangle(cairo_t* cr) {
  rounded_box(cr, 0.26, 0.16, 0.66, 0.48, 0.07);
  cairo_stroke(cr);
  // Only the left and bottom sides of the rear rectangle are drawn, because the front one hides
  // the rest.
  cairo_move_to(cr, 0.08, 0.4);
  cairo_line_to(cr, 0.08, 0.84);
  cairo_line_to(cr, 0.7, 0.84);
  cairo_stroke(cr);
}

// Both variants share the outline and the filled point; tip_only leaves out the line across the
// upper end of the shaft.
void pencil_shape(cairo_t* cr, bool tip_only) {
  cairo_move_to(cr, 0.7, 0.1);
  cairo_line_to(cr, 0.9, 0.3);
  cairo_line_to(cr, 0.34, 0.86);
  cairo_line_to(cr, 0.1, 0.9);
  cairo_line_to(cr, 0.14, 0.66);
  cairo_close_path(cr);
  cairo_stroke(cr);
  if (!tip_only) {
    cairo_move_to(cr, 0.6, 0.2);
    cairo_line_to(cr, 0.8, 0.4);
    cairo_stroke(cr);
  }
  cairo_move_to(cr, 0.1, 0.9);
  cairo_line_to(cr, 0.14, 0.76);
  cairo_line_to(cr, 0.24, 0.86);
  cairo_close_path(cr);
  cairo_fill(cr);
}
void pencil(cairo_t* cr) { pencil_shape(cr, false); }
void pencil_tip(cairo_t* cr) { pencil_shape(cr, true); }

void drop_path(cairo_t* cr) {
  cairo_move_to(cr, 0.5, 0.08);
  cairo_curve_to(cr, 0.62, 0.3, 0.82, 0.46, 0.82, 0.64);
  // Sweeps through the bottom from (0.82, 0.64) to (0.18, 0.64), exactly where the two curves end
  // and begin, so the outline has no steps.
  cairo_arc(cr, 0.5, 0.64, 0.32, 0, kPi);
  cairo_curve_to(cr, 0.18, 0.46, 0.38, 0.3, 0.5, 0.08);
  cairo_close_path(cr);
}
void drop(cairo_t* cr) {
  drop_path(cr);
  cairo_stroke(cr);
}
void drop_halffull(cairo_t* cr) {
  drop_path(cr);
  cairo_stroke(cr);
  cairo_save(cr);
  // The path is built again because the stroke consumed it. Used as a clip, it confines the
  // rectangle over the left half to the drop, and the restore lifts the clip so later drawing is
  // not cut off.
  drop_path(cr);
  cairo_clip(cr);
  cairo_rectangle(cr, 0.0, 0.0, 0.5, 1.0);
  cairo_fill(cr);
  cairo_restore(cr);
}

void eye_slash(cairo_t* cr) {
  cairo_move_to(cr, 0.06, 0.5);
  // The lids mirror each other about y = 0.5, with control points at 0.16 above and 0.84 below.
  cairo_curve_to(cr, 0.3, 0.16, 0.7, 0.16, 0.94, 0.5);
  cairo_curve_to(cr, 0.7, 0.84, 0.3, 0.84, 0.06, 0.5);
  cairo_close_path(cr);
  cairo_stroke(cr);
  dot(cr, 0.5, 0.5, 0.12);
  cairo_fill(cr);
  cairo_move_to(cr, 0.14, 0.86);
  cairo_line_to(cr, 0.86, 0.14);
  cairo_stroke(cr);
}

// The bars cover 0.2 to 0.4 and 0.6 to 0.8, which is symmetrical about the middle.
void pause_bars(cairo_t* cr, bool filled) {
  rounded_box(cr, 0.2, 0.12, 0.2, 0.76, 0.05);
  rounded_box(cr, 0.6, 0.12, 0.2, 0.76, 0.05);
  if (filled) {
    cairo_fill(cr);
  } else {
    cairo_stroke(cr);
  }
}
void pause_fill(cairo_t* cr) { pause_bars(cr, true); }
void pause_outline(cairo_t* cr) { pause_bars(cr, false); }

void waves(cairo_t* cr, double cx, double cy) {
  // For each radius one quarter arc faces left and one right. Without the new sub-paths cairo
  // would join them with straight lines across the centre.
  for (const double r : {0.2, 0.36}) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, r, kPi * 0.75, kPi * 1.25);
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, r, -kPi * 0.25, kPi * 0.25);
  }
  cairo_stroke(cr);
}

void dot_radiowaves(cairo_t* cr) {
  waves(cr, 0.5, 0.5);
  dot(cr, 0.5, 0.5, 0.09);
  cairo_fill(cr);
}

void antenna_radiowaves(cairo_t* cr) {
  waves(cr, 0.5, 0.36);
  dot(cr, 0.5, 0.36, 0.07);
  cairo_fill(cr);
  // The mast starts at 0.42, just inside the dot's lower edge at 0.43, so no gap shows between
  // them.
  cairo_move_to(cr, 0.5, 0.42);
  cairo_line_to(cr, 0.5, 0.92);
  cairo_stroke(cr);
}

void record_circle(cairo_t* cr) {
  dot(cr, 0.5, 0.5, 0.4);
  cairo_stroke(cr);
  dot(cr, 0.5, 0.5, 0.22);
  cairo_fill(cr);
}

// Names must match exactly what remote_button_symbols offers, plus the "ellipsis" that
// draw_control asks for; a misspelt one would make the model fall back to its next candidate.
constexpr std::array kGlyphs = {
    SymbolGlyph{"ellipsis", ellipsis},
    SymbolGlyph{"square.grid.2x2", square_grid},
    SymbolGlyph{"square.grid.2x2.fill", square_grid_fill},
    SymbolGlyph{"rectangle.bottomthird.inset.filled", rectangle_bottomthird},
    SymbolGlyph{"rectangle.split.3x1", rectangle_split},
    SymbolGlyph{"rectangle", rectangle},
    SymbolGlyph{"scope", scope},
    SymbolGlyph{"viewfinder", viewfinder},
    SymbolGlyph{"square.on.square", square_on_square},
    SymbolGlyph{"rectangle.on.rectangle", rectangle_on_rectangle},
    SymbolGlyph{"pencil", pencil},
    SymbolGlyph{"pencil.tip", pencil_tip},
    SymbolGlyph{"drop.halffull", drop_halffull},
    SymbolGlyph{"drop", drop},
    SymbolGlyph{"eye.slash", eye_slash},
    SymbolGlyph{"pause.fill", pause_fill},
    SymbolGlyph{"pause", pause_outline},
    SymbolGlyph{"dot.radiowaves.left.and.right", dot_radiowaves},
    SymbolGlyph{"antenna.radiowaves.left.and.right", antenna_radiowaves},
    SymbolGlyph{"record.circle", record_circle},
};

}  // namespace

// The span refers to a table with static storage, so it can be kept for as long as the program
// runs.
std::span<const SymbolGlyph> remote_symbol_glyphs() noexcept { return kGlyphs; }

}  // namespace brelvano::platform
