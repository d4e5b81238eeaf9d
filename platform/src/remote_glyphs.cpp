// The floating remote's drawings, by the symbol names its buttons try.

#include <array>
#include <numbers>

#include "brelvano/platform/symbol_glyphs.hpp"

namespace brelvano::platform {

namespace {

void ellipsis(cairo_t* cr) {
  for (const double x : {0.2, 0.5, 0.8}) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, 0.5, 0.08, 0.0, 2.0 * std::numbers::pi);
  }
  cairo_fill(cr);
}

constexpr std::array kGlyphs = {
    SymbolGlyph{"ellipsis", ellipsis},
};

}  // namespace

std::span<const SymbolGlyph> remote_symbol_glyphs() noexcept { return kGlyphs; }

}  // namespace brelvano::platform
