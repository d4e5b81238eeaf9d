/*
 * Routes one frame's scenes to the outputs that exist, in at most two renderer calls, so an absent
 * output is left out and the renderer is not handed a null pointer.
 */
#include "frame_render.hpp"

#include <vector>

namespace brelvano::app {

compositor::Result<> render_frame(SceneRenderer& renderer, const compositor::CanvasScene* full,
                                  const compositor::CanvasScene* holding,
                                  compositor::CanvasOutput* presenter,
                                  compositor::CanvasOutput* preview) {
  if (full && !holding) {
    compositor::CanvasOutput* outputs[2];
    std::size_t n = 0;
    if (presenter) outputs[n++] = presenter;
    if (preview) outputs[n++] = preview;
    return renderer.render_scene(*full, {outputs, n});
  }
  // With nothing to draw this default result is returned; when both renders run, the presenter's
  // result replaces the preview's.
  compositor::Result<> result;
  if (full && preview) {
    compositor::CanvasOutput* outputs[] = {preview};
    result = renderer.render_scene(*full, outputs);
  }
  if (holding && presenter) {
    compositor::CanvasOutput* outputs[] = {presenter};
    result = renderer.render_canvas_frame(*holding, outputs);
  }
  return result;
}

}  // namespace brelvano::app
