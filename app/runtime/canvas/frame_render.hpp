#pragma once

// Which scene goes to which output in one frame. Viewers in the Presenter see
// the windows only while the session is live; the Studio preview shows them
// whenever it is placed.

#include "brelvano/compositor/canvas.hpp"

namespace brelvano::app {

// The compositor's two entries, so the choice can be tested with a fake.
class SceneRenderer {
 public:
  virtual ~SceneRenderer() = default;
  virtual compositor::Result<> render_scene(const compositor::CanvasScene& scene,
                                            std::span<compositor::CanvasOutput* const> outputs) = 0;
  virtual compositor::Result<> render_canvas_frame(const compositor::CanvasScene& scene,
                                                   std::span<compositor::CanvasOutput* const> outputs) = 0;
};

// `full` and `holding` may be absent; `preview` is given only when its surface
// image was acquired. Live (full alone): the full scene to the Presenter then
// the preview. Both: the full scene to the preview, the holding scene to the
// Presenter; the last render's result counts. Holding alone: to the Presenter.
compositor::Result<> render_frame(SceneRenderer& renderer, const compositor::CanvasScene* full,
                                  const compositor::CanvasScene* holding,
                                  compositor::CanvasOutput* presenter,
                                  compositor::CanvasOutput* preview);

// The adapter over the real compositor.
class CompositorRenderer final : public SceneRenderer {
 public:
  explicit CompositorRenderer(compositor::CanvasCompositor& compositor) : compositor_(compositor) {}
  compositor::Result<> render_scene(const compositor::CanvasScene& scene,
                                    std::span<compositor::CanvasOutput* const> outputs) override {
    return compositor_.render_scene(scene, outputs);
  }
  compositor::Result<> render_canvas_frame(const compositor::CanvasScene& scene,
                                           std::span<compositor::CanvasOutput* const> outputs) override {
    return compositor_.render_canvas_frame(scene, false, outputs);
  }

 private:
  compositor::CanvasCompositor& compositor_;
};

}  // namespace brelvano::app
