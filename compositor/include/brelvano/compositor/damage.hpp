#pragma once

// Which part of the canvas a frame changes. The canvas target keeps the last picture drawn
// into it; a frame whose draw list differs from that picture's in a few places redraws
// only there, with the scissor on, and gets exactly the bytes a full redraw would give:
// every pass but the blur colours a pixel from that pixel alone, and a blur reads only its
// own region, which the redrawn part then holds whole.

#include <cstdint>
#include <optional>
#include <vector>

#include "brelvano/compositor/blur.hpp"
#include "brelvano/compositor/scene.hpp"

namespace brelvano::compositor {

// Pixels [x0, x1) × [y0, y1) of the canvas.
struct PixelRect {
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::int64_t area() const { return std::int64_t{x1 - x0} * (y1 - y0); }
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  bool operator==(const PixelRect&) const = default;
};

// One picture of the canvas as drawn: its draw list, and for each of its quads the version
// of the texture the quad sampled (0 for none or one whose content never changes alone).
struct CanvasPicture {
  DrawList list;
  std::vector<std::uint64_t> versions;
  std::uint64_t atlas_generation = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  BlurFactor factor{};
};

// At most this many rectangles are redrawn apart; more are merged into their neighbours.
inline constexpr std::size_t kMaxDamageRects = 6;

// What must be redrawn of a canvas holding `before` to show `after`: none when everything
// must (another size, another glyph atlas, or over half the canvas changed), an empty list
// when nothing differs. The rectangles do not overlap, and each holds whole every blur
// region of `after` that it touches.
std::optional<std::vector<PixelRect>> canvas_damage(const CanvasPicture& before,
                                                    const CanvasPicture& after);

// The pixels a blur job reads and writes, widened for safety; none when it draws nothing.
std::optional<PixelRect> blur_footprint(const BlurJob& job, std::uint32_t width,
                                        std::uint32_t height, BlurFactor factor);

}  // namespace brelvano::compositor
