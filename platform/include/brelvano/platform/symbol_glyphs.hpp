#pragma once

// The small pictures on the window toolbar's and the floating remote's buttons. The
// buttons name them as symbol names ("pencil.tip", "trash"); this desktop has no symbol
// set of that kind, so each name we draw is a short cairo drawing of our own. A name
// without a drawing draws nothing, and the button shows no picture.

#include <cairo.h>

#include <optional>
#include <span>
#include <string_view>

namespace brelvano::platform {

// One drawing, made in a unit box (0,0)-(1,1) with y down, in the context's current
// source; lines are stroked at the width the caller set, in box units.
struct SymbolGlyph {
  std::string_view name;
  void (*draw)(cairo_t* cr);
};

// The toolbar's drawings and the remote's; a name in both lists draws the toolbar's.
std::span<const SymbolGlyph> toolbar_symbol_glyphs() noexcept;
std::span<const SymbolGlyph> remote_symbol_glyphs() noexcept;

[[nodiscard]] bool has_symbol(std::string_view name) noexcept;
// The first of `names` that has a drawing ("try names in order"); nothing when none has.
[[nodiscard]] std::optional<std::string_view> first_symbol(std::span<const std::string_view> names) noexcept;
// Draws `name` into the square (x, y, size) in the current source with lines 1/12 of the
// side; false, drawing nothing, when the name has no drawing. The context's state is kept.
bool draw_symbol(cairo_t* cr, std::string_view name, double x, double y, double size);

}  // namespace brelvano::platform
