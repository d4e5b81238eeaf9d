#pragma once

#include <vector>

#include "brelvano/compositor/geometry.hpp"
#include "brelvano/compositor/scene.hpp"

namespace brelvano::compositor {

// Resampled points, reused between frames.
using InkScratch = std::vector<InkPointPx>;

// Appends the frame's ink to the draw list: layer quads for translucent, fading,
// highlighter and laser strokes with their composites, then the opaque strokes and laser
// dots straight into `quads`. `transparent_target` selects the tool layers' highlight look.
void draw_ink_strokes(const std::vector<InkEntry>& entries, const Rect& area,
                      bool transparent_target, InkScratch& scratch, DrawList& list, float scale);

}  // namespace brelvano::compositor
