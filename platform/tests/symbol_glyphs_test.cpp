/*
 * Draws symbols by name on a small cairo image surface and counts the pixels that received ink, so
 * a name with an empty drawing shows up as a count near zero. One helper does the drawing and the
 * counting, and the first test runs it over two glyph lists and one unknown name. The second test
 * checks the choice among several names and needs no surface.
 */
#include "brelvano/platform/symbol_glyphs.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace brelvano::platform {
namespace {

// Opaque pixels drawn into a cleared 32 × 32 surface.
int inked_pixels(std::string_view name, bool* drawn) {
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32), cairo_surface_destroy);
  cairo_t* cr = cairo_create(surface.get());
  cairo_set_source_rgb(cr, 1, 1, 1);
  // Cairo starts at a width of 2.0, so a drawing that sets its own width and does not restore it
  // shows up in the check after the call.
  cairo_set_line_width(cr, 7.0);
  *drawn = draw_symbol(cr, name, 4, 4, 24);
  EXPECT_DOUBLE_EQ(cairo_get_line_width(cr), 7.0) << "the caller's state is kept";
  cairo_destroy(cr);
  // Cairo may hold drawing back, so the flush has to come before the pixels are read directly.
  cairo_surface_flush(surface.get());
  const auto* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  int inked = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      std::uint32_t pixel = 0;
      std::memcpy(&pixel, data + y * stride + x * 4, 4);
      // ARGB32 is a native-endian word with alpha in its top 8 bits, so copying it whole and
      // shifting works on either byte order. Faint antialiased edge pixels count too.
      if ((pixel >> 24) != 0) ++inked;
    }
  }
  return inked;
}

TEST(SymbolGlyphs, EveryNamedDrawingInksItsBoxAndAnUnknownNameDrawsNothing) {
  for (const auto list : {toolbar_symbol_glyphs(), remote_symbol_glyphs()}) {
    for (const auto& glyph : list) {
      bool drawn = false;
      EXPECT_GT(inked_pixels(glyph.name, &drawn), 8) << glyph.name;
      EXPECT_TRUE(drawn) << glyph.name;
    }
  }
  // Starts as true so that the check below passes only if the call itself writes false.
  bool drawn = true;
  EXPECT_EQ(inked_pixels("no.such.symbol", &drawn), 0);
  EXPECT_FALSE(drawn);
}

TEST(SymbolGlyphs, TheFirstNameWithADrawingWins) {
  constexpr std::array<std::string_view, 3> names = {"no.such.symbol", "ellipsis", "trash"};
  EXPECT_EQ(first_symbol(names), "ellipsis");
  constexpr std::array<std::string_view, 1> none = {"no.such.symbol"};
  EXPECT_EQ(first_symbol(none), std::nullopt);
}

}  // namespace
}  // namespace brelvano::platform
