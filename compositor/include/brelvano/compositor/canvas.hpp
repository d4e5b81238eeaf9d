#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "brelvano/compositor/blur.hpp"
#include "brelvano/compositor/damage.hpp"
#include "brelvano/compositor/error.hpp"
#include "brelvano/compositor/gpu.hpp"
#include "brelvano/compositor/gpu_api.hpp"
#include "brelvano/compositor/ink.hpp"
#include "brelvano/compositor/painter.hpp"
#include "brelvano/compositor/quad.hpp"
#include "brelvano/compositor/scene.hpp"
#include "brelvano/compositor/text.hpp"
#include "brelvano/compositor/textures.hpp"
#include "brelvano/compositor/transitions.hpp"

namespace brelvano::compositor {

class GpuContext;

// The statistics of one canvas frame.
struct FrameStats {
  std::uint64_t quads = 0;
  std::uint64_t layer_quads = 0;
  std::uint64_t blur_jobs = 0;
  std::uint64_t canvas_passes = 0;
  bool animating = false;
  std::uint64_t uploads_staged = 0;
  std::uint64_t uploads_fallback = 0;
  bool operator==(const FrameStats&) const = default;
};

// What the canvas target's latest draw changed: that draw's number, the number of the draw
// before it, and the rectangles it redrew (none: possibly everything). An output that keeps
// what it showed after draw `previous` needs only these rectangles sent again.
struct CanvasChange {
  std::uint64_t serial = 0;
  std::uint64_t previous = 0;
  std::optional<std::vector<PixelRect>> rects;
};

// A destination of the finished canvas (the Presenter window, the Studio preview). Called
// once per frame after the frame was handed to the GPU, on the render thread.
class CanvasOutput {
 public:
  virtual ~CanvasOutput() = default;
  virtual Result<> render(const GpuContext* gpu, gpu::GpuApi& api, gpu::Texture canvas,
                          std::uint32_t width, std::uint32_t height) = 0;
  // Called by the compositor just before `render` with what its draw changed; a render
  // called without it must treat the whole canvas as changed.
  virtual void canvas_changed(const CanvasChange&) {}
};

// Everything of one canvas that lives from frame to frame. Owned and used by the canvas
// render thread only; its GL objects go through `api`, which must outlive it.
class CanvasCompositor {
 public:
  CanvasCompositor(std::shared_ptr<const GpuContext> gpu, gpu::GpuApi& api, std::uint32_t width,
                   std::uint32_t height);
  ~CanvasCompositor();
  CanvasCompositor(const CanvasCompositor&) = delete;
  CanvasCompositor& operator=(const CanvasCompositor&) = delete;

  // One frame with transitions: windows glide, fade in and fade out (see transitions.hpp).
  Result<> render_scene(const CanvasScene& scene, std::span<CanvasOutput* const> outputs);
  // One frame of exactly this scene. Every output is called even when an earlier one
  // fails; the first error is returned.
  Result<> render_canvas_frame(const CanvasScene& scene, bool animating,
                               std::span<CanvasOutput* const> outputs);
  void reset_scene_animation() { transitions_.reset(); }
  // Draws, once and to no output, a frame with every kind of layered ink (translucent,
  // highlighter, laser), so the programs and the driver's code for them exist before the
  // first stroke: a software rasteriser builds them on first use, which would hold up the
  // first fading frame. The ink layers it makes are kept: making them is most of a first
  // stroke's cost (llvmpipe zeroes each new texture, and faulting in 2 × 8 bytes a pixel
  // of fresh memory takes hundreds of milliseconds on a busy machine). The canvas is
  // redrawn by the next frame anyway.
  void prepare_ink_programs();
  // The ink layers for this canvas, ahead of the first frame that draws into them.
  void prepare_ink_layers() { renderer_.ensure_ink_layers(width_, height_); }

  Result<> upload_source_frame(const SourceKey& key, const FrameView& frame) {
    return textures_.upload(key, frame);
  }
  void submit_frame_uploads() { textures_.submit(); }
  // See SourceTextures::start_upload_worker.
  Result<> start_upload_worker() { return textures_.start_upload_worker(gpu_); }
  void prune_source_textures(const CanvasScene* scene);
  SourceTextures& source_textures() { return textures_; }

  // Loads (or replaces) a theme image under its file name from RGBA bytes.
  // UnsupportedFrameData, with nothing changed, for a side of 0 or above the GPU's
  // texture limit, or a byte count other than width × height × 4.
  Result<> set_theme_image(const std::string& name, std::uint32_t width, std::uint32_t height,
                           std::span<const std::uint8_t> rgba);
  std::vector<std::string> theme_image_names() const;
  void remove_theme_image(const std::string& name);
  std::optional<ThemeImageInfo> lookup_theme_image(std::string_view name) const;

  // Whether what opaque windows hide, and the part of a shadow's bounds where it draws
  // nothing, are left undrawn (the default; the picture is the same).
  void set_skip_hidden(bool skip) { skip_hidden_ = skip; }
  // Whether a frame redraws only where its picture differs from the one the canvas holds
  // (the default; the picture is the same, see damage.hpp).
  void set_partial_redraw(bool partial) { partial_redraw_ = partial; }
  // The canvas no longer holds what was last drawn into it (say, after a context reset):
  // the next frame redraws it whole.
  void forget_kept_picture() {
    kept_valid_ = false;
    ++serial_;
    changed_since_draw_ = true;
  }
  // What the last frame redrew: none when all of it, else its rectangles (none of them
  // when nothing differed).
  const std::optional<std::vector<PixelRect>>& last_damage() const { return last_damage_; }

  const FrameStats& frame_stats() const { return stats_; }
  // The canvas pixels drawn since the last call (every partial pass's rectangle, or the
  // whole canvas for a full redraw); calling resets the count.
  std::uint64_t take_pixels_redrawn() { return std::exchange(pixels_redrawn_, 0); }
  gpu::Texture canvas_texture() const { return canvas_; }
  gpu::TextureSize canvas_size() const { return {width_, height_}; }
  // The canvas as RGBA bytes, rows top first.
  std::vector<std::uint8_t> read_canvas();

  TextRenderer& text() { return text_; }
  QuadRenderer& quads() { return renderer_; }
  BlurResources& blur() { return blur_; }
  const DrawList& draw_list() const { return list_; }
  const SceneTransitions& transitions() const { return transitions_; }

 private:
  struct ThemeImage {
    std::uint64_t handle = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    gpu::Texture texture = 0;
  };
  // The quad passes, the blur jobs between them and the ink layers of the painted list,
  // limited to `rect` when given; returns the number of quad passes.
  std::uint64_t draw_picture(std::uint64_t n, std::uint64_t m, BlurFactor factor,
                             const std::optional<PixelRect>& rect);
  std::uint64_t texture_version(const TextureRef& ref) const;
  static gpu::Texture lookup_texture(const void* self, const TextureRef& ref);
  static bool texture_opaque(const void* self, const TextureRef& ref);

  std::shared_ptr<const GpuContext> gpu_;
  gpu::GpuApi& api_;
  ThreadAffinity affinity_;
  QuadRenderer renderer_;
  TextRenderer text_;
  SourceTextures textures_;
  BlurResources blur_;
  gpu::Texture canvas_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::unordered_map<std::string, ThemeImage> theme_images_;
  std::uint64_t next_image_handle_ = 1;
  DrawList list_;
  InkScratch ink_scratch_;
  SceneTransitions transitions_;
  CanvasScene animated_;
  FrameStats stats_;
  bool skip_hidden_ = true;
  bool partial_redraw_ = true;
  // What the canvas target holds, and this frame's picture.
  CanvasPicture kept_;
  CanvasPicture picture_;
  bool kept_valid_ = false;
  std::optional<std::vector<PixelRect>> last_damage_;
  std::vector<BlurJob> rect_jobs_;
  // Counts the canvas target's contents: every draw, and every change of it outside one.
  std::uint64_t serial_ = 0;
  bool changed_since_draw_ = false;
  std::uint64_t pixels_redrawn_ = 0;
};

// The texture "canvas": max(width, 1) × max(height, 1), sRGB.
gpu::Texture create_canvas_target(gpu::GpuApi& api, std::uint32_t width, std::uint32_t height);

// An RGBA image as a texture: max(w, 1) × max(h, 1); the bytes are written only when both
// sides are non-zero and there are enough of them, else it stays zeroed.
gpu::Texture create_image_texture(gpu::GpuApi& api, std::uint32_t width, std::uint32_t height,
                                  std::span<const std::uint8_t> rgba, const char* label);

}  // namespace brelvano::compositor
