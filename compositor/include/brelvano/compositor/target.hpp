#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelvano/compositor/canvas.hpp"
#include "brelvano/compositor/error.hpp"
#include "brelvano/compositor/gpu.hpp"
#include "brelvano/compositor/gpu_api.hpp"

namespace brelvano::compositor {

// Presentation counters of one window surface.
struct WindowStats {
  std::uint64_t presented = 0;
  std::uint64_t occluded = 0;
  std::uint64_t timeout = 0;
  std::uint64_t reconfigured = 0;
  bool operator==(const WindowStats&) const = default;
};

enum class PresentMode : std::uint8_t { Fifo, Immediate };

enum class SurfaceStatus : std::uint8_t {
  Success,
  Suboptimal,
  Timeout,
  Occluded,
  Outdated,
  Lost,
  Validation,
};

struct SurfaceAcquire {
  SurfaceStatus status = SurfaceStatus::Success;
  std::string description;  // for Validation
};

struct SurfaceCapabilities {
  std::vector<std::string> formats;  // "bgra8unorm", "bgra8unorm-srgb", ...
  std::vector<std::string> alpha_modes;
  std::vector<PresentMode> present_modes;
};

struct SurfaceConfig {
  std::string format;
  std::vector<std::string> view_formats;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  PresentMode present_mode = PresentMode::Fifo;
  std::string alpha_mode;
};

// A window (or off-screen) surface as the present output uses it. Implementations: the EGL
// window surface of the Presenter, a pbuffer for headless tests, fakes.
class GlContext;
class PresentSurface {
 public:
  virtual ~PresentSurface() = default;
  // Called once by the thread that takes the surface over, before it renders: a surface
  // made elsewhere makes its GL objects with this thread's context from now on.
  virtual void adopt(GlContext& /*gl*/) {}
  virtual SurfaceCapabilities capabilities() const = 0;
  // False when the surface cannot be configured for this GPU at all.
  virtual bool has_default_config() const { return true; }
  virtual void configure(const SurfaceConfig& config) = 0;
  // Makes the surface's next image the draw target.
  virtual SurfaceAcquire acquire() = 0;
  // Whether writes to the framebuffer are encoded to sRGB by the surface itself.
  virtual bool encodes_srgb() const = 0;
  // Shows the drawn image and lets go of the surface.
  virtual void present() = 0;
  // How often the window system has asked for the surface's content again (an Expose):
  // a reader that skips unchanged frames draws again when this moves. None when the
  // surface cannot tell, which means every frame must be drawn.
  virtual std::optional<std::uint64_t> exposures() const { return 0; }
  // After an acquire: the size of the image drawn into when the surface keeps that image
  // from one present to the next (what was not drawn over is shown again), none when it
  // may not. Then only what changed needs drawing before a present.
  virtual std::optional<gpu::TextureSize> kept_image_size() const { return std::nullopt; }
  // After an acquire: whether `put` can show rectangles in the window straight from memory,
  // without a present (MIT-SHM on a local X server).
  virtual bool can_put() const { return false; }
  // Instead of `present`: `fill` writes each of `rects` (window pixels, rows from the top)
  // as B, G, R, A bytes into memory whose rows lie `stride` bytes apart, the window is
  // given them, and the surface is let go. The surface's own image is left as it was, so it
  // no longer shows what the window does. False when nothing could be shown (the surface is
  // then still held, for a present).
  using PutFill = std::function<bool(const gpu::ScissorRect& rect, std::uint8_t* out, std::size_t stride)>;
  virtual bool put(std::span<const gpu::ScissorRect> /*rects*/, const PutFill& /*fill*/) { return false; }
};

// The sRGB form of a surface format ("bgra8unorm" → "bgra8unorm-srgb"); others unchanged.
std::string srgb_view_format(const std::string& format);

// The format a surface is configured with, from its `caps`: the first sRGB format, else the first. Refuses a
// surface without formats or a default configuration; `what` names it in the error ("surface").
Result<std::string> pick_surface_format(const PresentSurface& surface, const SurfaceCapabilities& caps,
                                        std::string_view what);

// Scale to fit, centred, in surface pixels from the top left; the whole surface when a side
// is 0 or the aspect is not a finite positive number.
gpu::Viewport letterbox_viewport(std::uint32_t canvas_width, std::uint32_t canvas_height,
                                 std::uint32_t surface_width, std::uint32_t surface_height);

// The surface half of an output that keeps its acquired image until its own render presents
// it (the Studio preview).
struct HeldSurface {
  PresentSurface* surface = nullptr;
  SurfaceConfig config;
  bool held = false;  // an image is acquired and may be drawn into
  bool reconfigure_pending = false;
  std::uint32_t pending_width = 0;
  std::uint32_t pending_height = 0;
  std::uint64_t not_acquired = 0;  // frames for which no image could be had
};

// True when an image is held and may be drawn into; never reports an error, only counts.
bool acquire_surface_frame(HeldSurface& s);

// The Presenter's output: the canvas scaled to fit its window, letterboxed in black.
class PresentTarget final : public CanvasOutput {
 public:
  static Result<std::unique_ptr<PresentTarget>> create(std::unique_ptr<PresentSurface> surface,
                                                       std::uint32_t width, std::uint32_t height,
                                                       bool immediate);

  // Remembered and applied at the next render; a zero side is ignored.
  void resize(std::uint32_t width, std::uint32_t height);
  Result<> render(const GpuContext* gpu, gpu::GpuApi& api, gpu::Texture canvas,
                  std::uint32_t width, std::uint32_t height) override;
  void canvas_changed(const CanvasChange& change) override { change_ = change; }

  const WindowStats& stats() const { return stats_; }
  // How many presents showed only the changed parts of the canvas: drawn into a kept image
  // before a present, or put into the window.
  std::uint64_t partial_presents() const { return partial_presents_; }
  // How many presents put the changed parts, or the whole canvas, into the window from
  // memory, without a swap.
  std::uint64_t put_presents() const { return put_presents_; }
  // A resize or scale change waits for the next render.
  bool reconfigure_pending() const { return reconfigure_pending_; }
  std::optional<std::uint64_t> exposures() const { return surface_->exposures(); }
  const SurfaceConfig& config() const { return config_; }
  const std::string& view_format() const { return view_format_; }
  PresentSurface& surface() { return *surface_; }

 private:
  PresentTarget() = default;
  ThreadAffinity affinity_{ThreadAffinity::BindOnFirstUse{}};
  std::unique_ptr<PresentSurface> surface_;
  SurfaceConfig config_;
  std::string view_format_;
  WindowStats stats_;
  bool reconfigure_pending_ = false;
  std::uint32_t pending_width_ = 0;
  std::uint32_t pending_height_ = 0;
  // What the window shows: the canvas after draw `serial`, at that size, in an image of
  // that size, with the window's exposures then; `in_image` when the surface's kept image
  // holds it too (not after puts). None: unknown.
  struct Shown {
    std::uint64_t serial = 0;
    gpu::TextureSize canvas;
    gpu::TextureSize image;
    std::optional<std::uint64_t> exposures;
    bool in_image = true;
  };
  // Puts the changed rectangles into the window when it shows the canvas unscaled at `at`.
  bool put_changes(gpu::GpuApi& api, gpu::Texture canvas, const std::vector<PixelRect>& changed,
                   const gpu::ScissorRect& at);
  std::optional<Shown> shown_;
  std::optional<gpu::TextureSize> last_image_;  // the kept image's size at the last present
  bool put_since_swap_ = false;
  std::optional<CanvasChange> change_;
  std::uint64_t partial_presents_ = 0;
  std::uint64_t put_presents_ = 0;
  std::vector<gpu::ScissorRect> put_rects_;
};

// The surface pixels to draw again when `rects` of a `canvas_width` × `canvas_height`
// canvas changed and it is shown in `viewport`: each rectangle scaled into it, grown by
// the reach of the linear filter and cut to the surface.
std::vector<gpu::ScissorRect> surface_rects(const std::vector<PixelRect>& rects, std::uint32_t canvas_width,
                                            std::uint32_t canvas_height, const gpu::Viewport& viewport,
                                            std::uint32_t surface_width, std::uint32_t surface_height);

}  // namespace brelvano::compositor
