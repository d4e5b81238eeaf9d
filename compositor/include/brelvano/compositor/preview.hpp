#pragma once

// The Studio preview's output: the finished canvas scaled into the preview element with
// rounded corners, and over it the editing marks the page asks for (hover and focus rings,
// blur regions, the rubber band, freeform cells, reorder and arrange feedback, chips, pills,
// the bring-to-front button, a hint). Made on the main thread over a surface that has no
// GL objects yet, then handed to the canvas render thread, which alone uses it from
// `adopt` on.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "brelvano/compositor/canvas.hpp"
#include "brelvano/compositor/error.hpp"
#include "brelvano/compositor/geometry.hpp"
#include "brelvano/compositor/gpu_api.hpp"
#include "brelvano/compositor/quad.hpp"
#include "brelvano/compositor/scene.hpp"
#include "brelvano/compositor/target.hpp"
#include "brelvano/compositor/text.hpp"
#include "brelvano/core/preview_geometry.hpp"

namespace brelvano::compositor {

inline constexpr const char* kLogPreview = "brelvano_compositor::preview";

struct PreviewBlurRegion {
  std::uint32_t id = 0;
  Rect rect;  // 0..1 of the source's picture
  bool solid_fill = false;
  bool operator==(const PreviewBlurRegion&) const = default;
};

// What a source shows in the cell's marks: 255 normal, 0 minimised, 1 closed, 2 not
// capturable.
enum PreviewSourceState : std::uint8_t {
  kPreviewMinimized = 0,
  kPreviewClosed = 1,
  kPreviewCannotCapture = 2,
  kPreviewNormal = 255,
};

struct PreviewSource {
  std::optional<std::uint64_t> window_id;
  std::string app_name;
  std::vector<PreviewBlurRegion> blur_regions;
  Rect frame;  // the picture's rectangle on the canvas, canvas pixels
  std::uint32_t source_id = 0;
  std::uint8_t state = kPreviewNormal;
  bool operator==(const PreviewSource&) const = default;
};

// The painter's input for one frame. Colours are sRGB bytes, red in the low byte. The
// rubber band, freeform cells, guides and the arrange ghost are in canvas pixels; blur
// regions and the region draft are normalised to their source's picture.
struct PreviewFrame {
  std::vector<PreviewSource> sources;  // canvas drawing order
  core::PreviewChrome chrome;
  std::optional<std::uint32_t> boost;
  std::optional<std::uint32_t> focus;  // only in the focusFilmstrip layout
  std::uint32_t canvas_width = 1920;
  std::uint32_t canvas_height = 1080;
  std::uint32_t accent = 0xFF5A8E1Eu;
  std::uint32_t on_accent = 0xFFFFFFFFu;
  std::uint32_t highlight = 0xFFE6D15Au;
  std::uint32_t warning = 0xFF42B9F5u;
  std::uint32_t danger = 0xFF525AFFu;
  std::uint32_t backdrop = 0xFF120F0Eu;
  float corner_radius = 0.0f;  // canvas pixels
  bool operator==(const PreviewFrame&) const = default;
};

// Text on the accent: near-black when the accent is light (luminance above 150), else white.
std::uint32_t on_accent_colour(std::uint32_t accent);

// The colours of a frame that follow from the accent and Studio's light or dark look:
// on-accent, highlight, warning, danger and backdrop.
void apply_preview_palette(PreviewFrame& frame, std::uint32_t accent, bool light);

// The colour of an application's name tile (opaque) and the letter on it: the name's first
// character upper-cased, "?" for an empty name.
std::uint32_t name_tile_colour(std::string_view app_name);
std::string name_tile_letter(std::string_view app_name);

// Which textures icon quads bind: the window ids with an icon texture.
using PreviewIcons = std::unordered_map<std::uint64_t, gpu::Texture>;

// Appends the overlay's commands. `content` is where the whole preview element lies in the
// surface, in device pixels; `scale` the device pixels per UI unit.
void paint_preview_overlay(const PreviewFrame& frame, const Rect& content, float scale, TextRenderer& text,
                           const PreviewIcons& icons, DrawList& list);

// One solid quad per dash along a horizontal or vertical line: dashes of `dash`, one every
// dash + gap, the last one cut at `length`; nothing when the length is not positive.
void draw_dashed_line(DrawList& list, bool horizontal, float x, float y, float length, float dash, float gap,
                      float thickness, std::uint32_t colour, const Vec4& clip);

// One ring quad whose outline of `thickness` lies centred on the rectangle's edge.
void stroke_rounded_rect(DrawList& list, const Rect& rect, std::uint32_t colour, const Vec4& clip, float radius,
                         float thickness);

class PreviewOutput final : public CanvasOutput {
 public:
  static constexpr std::uint32_t kInitialQuads = 256;

  // Main thread: chooses format and alpha mode and configures the surface at 1 × 1; logs
  // "preview surface {}x{} {} alpha {}". Surface "preview surface reports no formats" or
  // "preview surface unsupported by adapter". No GL object is made here.
  static Result<std::unique_ptr<PreviewOutput>> create(std::unique_ptr<PresentSurface> surface);
  ~PreviewOutput() override;
  PreviewOutput(const PreviewOutput&) = delete;
  PreviewOutput& operator=(const PreviewOutput&) = delete;

  // Render thread, once: the surface and the GL objects belong to this thread's context
  // from now on (`gl` null with a fake layer).
  void adopt(gpu::GpuApi& api, GlContext* gl);
  bool adopted() const { return api_ != nullptr; }

  // A new placement: the pending surface size when it differs (applied at the next
  // acquisition), the content rectangle and the scale.
  void apply_viewport(const core::PreviewViewGeometry& geometry);
  void set_frame(PreviewFrame frame) { frame_ = std::move(frame); }
  const PreviewFrame& frame() const { return frame_; }

  // True when a surface image is held for this frame's render.
  bool acquire() { return acquire_surface_frame(surface_); }
  // Draws the canvas view and the overlay into the held image and presents it; success
  // without drawing when no image is held. When the surface still shows the last drawn
  // picture and only the canvas changed since, in the rectangles `canvas_changed` gave,
  // only the preview pixels those reach are drawn and presented (put into the window when
  // the surface can); the picture is the same as a whole draw's.
  Result<> render(const GpuContext* gpu, gpu::GpuApi& api, gpu::Texture canvas, std::uint32_t width,
                  std::uint32_t height) override;
  void canvas_changed(const CanvasChange& change) override { change_ = change; }
  // What the surface shows is no longer known (it was out of sight): the next render draws
  // all of it.
  void forget_shown() { shown_.reset(); }

  // Icon textures by window id; the output owns them and releases them on removal.
  bool has_icon(std::uint64_t window) const { return icons_.contains(window); }
  void set_icon(std::uint64_t window, std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);
  // Releases every icon whose window is not in `keep`.
  void retain_icons(const std::vector<std::uint64_t>& keep);
  const PreviewIcons& icons() const { return icons_; }

  const SurfaceConfig& config() const { return surface_.config; }
  const HeldSurface& held() const { return surface_; }
  bool transparent() const { return transparent_; }
  const Rect& content() const { return content_; }
  float scale() const { return scale_; }
  // Renders that presented or put a picture into the surface.
  std::uint64_t presented() const { return presented_; }
  // Of those, how many drew and showed only what the canvas changed.
  std::uint64_t partial_presents() const { return partial_presents_; }
  std::uint64_t instance_capacity() const { return renderer_ ? renderer_->capacity() : kInitialQuads; }
  const DrawList& draw_list() const { return list_; }
  TextRenderer& text() { return text_; }
  PresentSurface& surface() { return *owned_surface_; }
  std::optional<std::uint64_t> exposures() const { return owned_surface_->exposures(); }

 private:
  PreviewOutput() = default;
  void paint();
  void release_gl();
  // What the surface shows: the target of `size` after the canvas's draw `serial`, painted
  // from `shown_list_` over `clear` with these textures, in an image of that size with the
  // window's exposures then; `in_image` when the surface's kept image holds it too (not
  // after puts); `settled` when only changes may be drawn over it. None: unknown.
  struct Shown {
    std::uint64_t serial = 0;
    gpu::Texture canvas = 0;
    gpu::TextureSize canvas_size;
    gpu::TextureSize size;
    gpu::TextureSize image;
    std::optional<std::uint64_t> exposures;
    std::uint64_t icon_changes = 0;
    std::uint64_t atlas_generation = 0;
    Vec4 clear{};
    bool in_image = true;
    bool settled = false;
  };
  // Puts `rects` of the target into the window; false when it cannot.
  bool put_rects(gpu::GpuApi& api, const std::vector<gpu::ScissorRect>& rects);

  ThreadAffinity affinity_{ThreadAffinity::BindOnFirstUse{}};
  std::unique_ptr<PresentSurface> owned_surface_;
  HeldSurface surface_;
  gpu::GpuApi* api_ = nullptr;
  std::unique_ptr<QuadRenderer> renderer_;
  TextRenderer text_;
  DrawList list_;
  PreviewFrame frame_;
  PreviewIcons icons_;
  gpu::Texture canvas_ = 0;  // the canvas view of the frame being drawn
  gpu::Texture target_ = 0;  // "preview-frame": the picture before it goes to the surface
  gpu::TextureSize target_size_{};
  std::string view_format_;
  Rect content_{0, 0, 1, 1};
  float scale_ = 1.0f;
  bool transparent_ = false;
  std::uint64_t presented_ = 0;
  std::uint64_t partial_presents_ = 0;
  std::uint64_t icon_changes_ = 0;  // icon textures made or released
  std::optional<CanvasChange> change_;
  std::optional<Shown> shown_;
  std::vector<DrawCommand> shown_list_;  // the quads of the last draw
  std::optional<gpu::TextureSize> last_image_;  // the kept image's size at the last swap
  bool put_since_swap_ = false;
};

}  // namespace brelvano::compositor
