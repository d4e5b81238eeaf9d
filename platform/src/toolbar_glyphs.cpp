// The window toolbar's drawings, by the symbol names of its slots.

#include <array>
#include <numbers>

#include "brelvano/platform/symbol_glyphs.hpp"

namespace brelvano::platform {

namespace {

void trash(cairo_t* cr) {
  cairo_move_to(cr, 0.2, 0.25);
  cairo_line_to(cr, 0.8, 0.25);
  cairo_move_to(cr, 0.4, 0.25);
  cairo_line_to(cr, 0.42, 0.12);
  cairo_line_to(cr, 0.58, 0.12);
  cairo_line_to(cr, 0.6, 0.25);
  cairo_move_to(cr, 0.27, 0.25);
  cairo_line_to(cr, 0.32, 0.88);
  cairo_line_to(cr, 0.68, 0.88);
  cairo_line_to(cr, 0.73, 0.25);
  cairo_stroke(cr);
}

constexpr std::array kGlyphs = {
    SymbolGlyph{"trash", trash},
};

}  // namespace

std::span<const SymbolGlyph> toolbar_symbol_glyphs() noexcept { return kGlyphs; }

}  // namespace brelvano::platform
