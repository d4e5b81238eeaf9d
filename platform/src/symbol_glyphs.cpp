/*
 * Looks glyphs up by exact name in the toolbar and remote tables and draws them with cairo, scaled
 * from a unit square to the wanted place and size.
 */
#include "brelvano/platform/symbol_glyphs.hpp"

namespace brelvano::platform {

namespace {

const SymbolGlyph* find_glyph(std::string_view name) noexcept {
  // The toolbar's list comes first, so it wins if both hold a name.
  for (const auto list : {toolbar_symbol_glyphs(), remote_symbol_glyphs()}) {
    for (const auto& glyph : list) {
      if (glyph.name == name) return &glyph;
    }
  }
  return nullptr;
}

}  // namespace

bool has_symbol(std::string_view name) noexcept { return find_glyph(name) != nullptr; }

std::optional<std::string_view> first_symbol(std::span<const std::string_view> names) noexcept {
  for (const auto name : names) {
    if (has_symbol(name)) return name;
  }
  return std::nullopt;
}

bool draw_symbol(cairo_t* cr, std::string_view name, double x, double y, double size) {
  const auto* glyph = find_glyph(name);
  if (glyph == nullptr || size <= 0.0) return false;
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, size, size);
  // Measured in scaled units: at size 24 the stroke is 2 wide.
  cairo_set_line_width(cr, 1.0 / 12.0);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // cairo_save does not cover the path, so one left by the caller would be drawn too.
  cairo_new_path(cr);
  glyph->draw(cr);
  cairo_restore(cr);
  return true;
}

}  // namespace brelvano::platform
