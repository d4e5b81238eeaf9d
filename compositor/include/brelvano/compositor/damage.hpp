#pragma once

// Which part of the canvas a frame changes. The canvas target keeps the last picture drawn
// into it; a frame whose draw list differs from that picture's in a few places redraws
// only there, with the scissor on, and gets exactly the bytes a full redraw would give:
// every pass but the blur colours a pixel from that pixel alone, and a blur reads only its
// own region, which the redrawn part then holds whole.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "brelvano/compositor/blur.hpp"
#include "brelvano/compositor/scene.hpp"
#include "brelvano/compositor/textures.hpp"

namespace brelvano::compositor {

// Pixels [x0, x1) × [y0, y1) of the canvas.
struct PixelRect {
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::int64_t area() const { return std::int64_t{x1 - x0} * (y1 - y0); }
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  bool operator==(const PixelRect&) const = default;
};

// The texels of a texture whose picture changed between two of its versions, with the
// texture's size.
struct TextureChange {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<TexelRect> rects;
};
// Where a texture changed from version `from` to version `to`: none when not known.
using TextureChangeLookup =
    std::function<std::optional<TextureChange>(const TextureRef&, std::uint64_t from, std::uint64_t to)>;

// One picture of the canvas as drawn: its draw list, and for each of its quads the version
// of the texture the quad sampled (0 for none or one whose content never changes alone).
struct CanvasPicture {
  DrawList list;
  std::vector<std::uint64_t> versions;
  std::uint64_t atlas_generation = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  BlurFactor factor{};
  // Asked, for a quad whose texture alone changed, where it did; without it (or when it
  // does not know) the whole quad counts as changed.
  TextureChangeLookup texture_changes;
};

// What one pass of a partial redraw costs beyond its pixels, in pixels of a full redraw:
// every pass binds and issues the draws that reach it, and runs the blurs it touches.
inline constexpr std::int64_t kPassCostPixels = 8192;

// Whether redrawing `rects` (with the blurs whose footprints they touch) costs less than
// redrawing the whole width × height canvas once.
bool partial_redraw_pays(std::span<const PixelRect> rects, std::span<const PixelRect> blur_footprints,
                         std::uint32_t width, std::uint32_t height);

// The canvas pixels whose colour may change when texels `texels` of a texture of
// `texture_width` × `texture_height` change under quad `quad` (a textured quad, mode 1):
// the texels mapped through the quad's texture rectangle onto its shape, widened by the
// reach of its box filter and of the linear samples within it, and by the usual margin,
// within the quad's bounds. None when the placement cannot be mapped: then the whole quad.
std::optional<PixelRect> texels_on_canvas(const Quad& quad, const TexelRect& texels, std::uint32_t texture_width,
                                          std::uint32_t texture_height, std::uint32_t width,
                                          std::uint32_t height);

// At most this many rectangles are redrawn apart; more are merged into their neighbours.
inline constexpr std::size_t kMaxDamageRects = 6;

// What must be redrawn of a canvas holding `before` to show `after`: none when everything
// must (another size, another glyph atlas, or a redraw of the parts would cost more than a
// full one), an empty list when nothing differs. The rectangles do not overlap, and each holds whole every blur
// region of `after` that it touches.
std::optional<std::vector<PixelRect>> canvas_damage(const CanvasPicture& before,
                                                    const CanvasPicture& after);

// The pixels a blur job reads and writes, widened for safety; none when it draws nothing.
std::optional<PixelRect> blur_footprint(const BlurJob& job, std::uint32_t width,
                                        std::uint32_t height, BlurFactor factor);

}  // namespace brelvano::compositor
