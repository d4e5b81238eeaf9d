#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "brelvano/compositor/gpu_api.hpp"
#include "brelvano/compositor/quad.hpp"

namespace brelvano::compositor {

// The pixels of a quad that stay visible under the opaque windows drawn after it in the same
// pass. A window quad whose texture is opaque, at full opacity and blended over, writes its
// own colour exactly wherever its coverage is 1, whatever lay beneath; what was drawn there
// before it is never seen. Quads are not reshaped (their interpolation must stay the same):
// the hidden part is left out with scissor rectangles.
struct OccluderRect {
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // pixels [x0, x1) × [y0, y1)
  bool operator==(const OccluderRect&) const = default;
};

// The pixel rectangles a window quad fully covers with coverage 1: its shape less the
// rounded corners (two rectangles), inside its clip, one pixel kept back for safety.
std::vector<OccluderRect> opaque_interior(const Quad& quad);

// Whether this command hides what lies under its interior (see above).
bool occludes(const DrawCommand& command, const void* context, TextureOpacity opaque);

// The pixels where a quad can leave anything: its bounds, and for a shadow only as far as
// its softness reaches past its shape. A shadow's bounds are grown by twice its softness,
// but its coverage is exactly 0 beyond the softness, where every fragment is discarded;
// one pixel more is kept for the shader's rounding.
OccluderRect drawn_reach(const Quad& quad);

// The quad's drawn reach less the holes, as at most `limit` rectangles; empty when nothing
// of it remains. `cut` is false when the reach is the whole quad and no hole touches it
// (draw it whole) or when the pieces would exceed the limit.
struct VisibleParts {
  bool cut = false;
  std::vector<OccluderRect> pieces;
};
VisibleParts visible_parts(const Quad& quad, std::span<const OccluderRect> holes,
                           std::size_t limit = 64);

}  // namespace brelvano::compositor
