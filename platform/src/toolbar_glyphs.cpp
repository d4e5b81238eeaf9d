// The window toolbar's drawings, by the symbol names of its slots.

#include <array>
#include <numbers>

#include "brelvano/platform/symbol_glyphs.hpp"

namespace brelvano::platform {

namespace {

// A full turn in radians, as cairo_arc takes its angles.
constexpr double kTau = 2.0 * std::numbers::pi;

// Coordinates lie in a unit square with y growing downwards, because draw_symbol translates and
// scales first. At size 20 the arrow's tip at (0.3, 0.12) lands 6 right of and 2.4 below the given
// origin.
void cursorarrow(cairo_t* cr) {
  cairo_move_to(cr, 0.3, 0.12);
  cairo_line_to(cr, 0.3, 0.8);
  cairo_line_to(cr, 0.45, 0.64);
  cairo_line_to(cr, 0.56, 0.88);
  cairo_line_to(cr, 0.66, 0.83);
  cairo_line_to(cr, 0.55, 0.6);
  cairo_line_to(cr, 0.76, 0.6);
  cairo_close_path(cr);
  cairo_stroke(cr);
}

void toolbar_pencil_tip(cairo_t* cr) {
  // A pencil lying from the lower left to the upper right, its tip at the lower left.
  cairo_move_to(cr, 0.15, 0.85);
  cairo_line_to(cr, 0.22, 0.62);
  cairo_line_to(cr, 0.68, 0.16);
  cairo_line_to(cr, 0.84, 0.32);
  cairo_line_to(cr, 0.38, 0.78);
  cairo_close_path(cr);
  // A second subpath across the body parts the tip from the shaft; one stroke draws both.
  cairo_move_to(cr, 0.22, 0.62);
  cairo_line_to(cr, 0.38, 0.78);
  cairo_stroke(cr);
}

void highlighter(cairo_t* cr) {
  // A marker with a slanted chisel tip above a line of ink.
  cairo_move_to(cr, 0.3, 0.62);
  cairo_line_to(cr, 0.62, 0.14);
  cairo_line_to(cr, 0.82, 0.28);
  cairo_line_to(cr, 0.5, 0.76);
  cairo_close_path(cr);
  cairo_move_to(cr, 0.3, 0.62);
  cairo_line_to(cr, 0.24, 0.74);
  cairo_line_to(cr, 0.36, 0.8);
  cairo_line_to(cr, 0.5, 0.76);
  cairo_move_to(cr, 0.12, 0.9);
  cairo_line_to(cr, 0.88, 0.9);
  cairo_stroke(cr);
}

void arrow_up_right(cairo_t* cr) {
  cairo_move_to(cr, 0.2, 0.8);
  cairo_line_to(cr, 0.8, 0.2);
  cairo_move_to(cr, 0.38, 0.2);
  cairo_line_to(cr, 0.8, 0.2);
  cairo_line_to(cr, 0.8, 0.62);
  cairo_stroke(cr);
}

void smallcircle_filled_circle(cairo_t* cr) {
  cairo_arc(cr, 0.5, 0.5, 0.36, 0.0, kTau);
  // The stroke also clears the path. Without that, cairo_arc would join the dot to the end of the
  // ring with a line, and the fill would cover the ring's inside.
  cairo_stroke(cr);
  cairo_arc(cr, 0.5, 0.5, 0.14, 0.0, kTau);
  cairo_fill(cr);
}

void timer(cairo_t* cr) {
  cairo_arc(cr, 0.5, 0.55, 0.34, 0.0, kTau);
  // Starts a new subpath at the centre, so the hands are not tied to the point where the ring
  // ended.
  cairo_move_to(cr, 0.5, 0.55);
  cairo_line_to(cr, 0.5, 0.34);
  cairo_move_to(cr, 0.5, 0.55);
  cairo_line_to(cr, 0.64, 0.64);
  cairo_move_to(cr, 0.42, 0.1);
  cairo_line_to(cr, 0.58, 0.1);
  cairo_move_to(cr, 0.5, 0.1);
  // The stem ends on the top of the ring: 0.55 - 0.34 = 0.21.
  cairo_line_to(cr, 0.5, 0.21);
  cairo_stroke(cr);
}

void pin_fill(cairo_t* cr) {
  // A push pin: a filled head on a needle.
  cairo_move_to(cr, 0.36, 0.12);
  cairo_line_to(cr, 0.64, 0.12);
  cairo_line_to(cr, 0.6, 0.42);
  cairo_line_to(cr, 0.74, 0.56);
  cairo_line_to(cr, 0.26, 0.56);
  cairo_line_to(cr, 0.4, 0.42);
  cairo_close_path(cr);
  // Keeps the path so that the stroke can follow the same outline, which rounds the corners of the
  // head.
  cairo_fill_preserve(cr);
  cairo_stroke(cr);
  cairo_move_to(cr, 0.5, 0.56);
  cairo_line_to(cr, 0.5, 0.9);
  cairo_stroke(cr);
}

void rectangle_dashed(cairo_t* cr) {
  const double dashes[] = {0.12, 0.08};
  // The dash pattern stays set on return; the cairo_restore in draw_symbol keeps it out of later
  // drawing.
  cairo_set_dash(cr, dashes, 2, 0.0);
  cairo_rectangle(cr, 0.14, 0.24, 0.72, 0.52);
  cairo_stroke(cr);
}

void arrow_uturn_backward(cairo_t* cr) {
  // A hook going right, bending down and back to the left, with its head at the start.
  cairo_move_to(cr, 0.2, 0.36);
  cairo_line_to(cr, 0.62, 0.36);
  // With y pointing down this half circle runs clockwise from (0.62, 0.36), where the line above
  // ended, through (0.82, 0.56) to (0.62, 0.76).
  cairo_arc(cr, 0.62, 0.56, 0.2, -std::numbers::pi / 2.0, std::numbers::pi / 2.0);
  cairo_line_to(cr, 0.4, 0.76);
  cairo_move_to(cr, 0.34, 0.22);
  cairo_line_to(cr, 0.2, 0.36);
  cairo_line_to(cr, 0.34, 0.5);
  cairo_stroke(cr);
}

void trash(cairo_t* cr) {
  cairo_move_to(cr, 0.2, 0.25);
  cairo_line_to(cr, 0.8, 0.25);
  cairo_move_to(cr, 0.4, 0.25);
  cairo_line_to(cr, 0.42, 0.12);
  cairo_line_to(cr, 0.58, 0.12);
  cairo_line_to(cr, 0.6, 0.25);
  // The bin is left open at the top, since the lid's line at y 0.25 already closes it.
  cairo_move_to(cr, 0.27, 0.25);
  cairo_line_to(cr, 0.32, 0.88);
  cairo_line_to(cr, 0.68, 0.88);
  cairo_line_to(cr, 0.73, 0.25);
  cairo_stroke(cr);
}

constexpr std::array kToolbarGlyphs = {
    SymbolGlyph{"cursorarrow", cursorarrow},
    SymbolGlyph{"pencil.tip", toolbar_pencil_tip},
    SymbolGlyph{"highlighter", highlighter},
    SymbolGlyph{"arrow.up.right", arrow_up_right},
    SymbolGlyph{"smallcircle.filled.circle", smallcircle_filled_circle},
    SymbolGlyph{"timer", timer},
    SymbolGlyph{"pin.fill", pin_fill},
    SymbolGlyph{"rectangle.dashed", rectangle_dashed},
    SymbolGlyph{"arrow.uturn.backward", arrow_uturn_backward},
    SymbolGlyph{"trash", trash},
};

}  // namespace

// The table has static storage, so the span and the glyph pointers taken from it stay valid for
// the whole run.
std::span<const SymbolGlyph> toolbar_symbol_glyphs() noexcept { return kToolbarGlyphs; }

}  // namespace brelvano::platform
