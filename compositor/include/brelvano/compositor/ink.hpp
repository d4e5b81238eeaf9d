#pragma once

#include <vector>

#include "brelvano/compositor/geometry.hpp"
#include "brelvano/compositor/scene.hpp"

namespace brelvano::compositor {

// The resampler's working lists, reused between frames.
struct InkScratch {
  std::vector<InkPointPx> kept;
  std::vector<InkPointPx> points;
};

// A stroke's points thinned to 0.75 px and smoothed by a centripetal Catmull-Rom spline
// with samples about `spacing` apart; the result is scratch.points.
void resample_ink_points(const std::vector<InkPointPx>& points, float spacing, InkScratch& scratch);

// Appends the frame's ink to the draw list: layer quads for translucent, fading,
// highlighter and laser strokes with their composites, then the opaque strokes and laser
// dots straight into `quads`. `transparent_target` selects the tool layers' highlight look.
void draw_ink_strokes(const std::vector<InkEntry>& entries, const Rect& area,
                      bool transparent_target, InkScratch& scratch, DrawList& list, float scale);

}  // namespace brelvano::compositor
