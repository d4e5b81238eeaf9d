#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brelvano/compositor/error.hpp"
#include "brelvano/compositor/geometry.hpp"
#include "brelvano/compositor/gpu.hpp"
#include "brelvano/compositor/gpu_api.hpp"
#include "brelvano/compositor/ink.hpp"
#include "brelvano/compositor/quad.hpp"
#include "brelvano/compositor/scene.hpp"
#include "brelvano/compositor/target.hpp"
#include "brelvano/compositor/text.hpp"

namespace brelvano::compositor {

// One blur region as the tool layer draws it, in layer pixels.
struct ToolLayerRegion {
  Rect rect;
  bool solid_fill = false;     // "solidFill" (false: "blur")
  bool hovered = false;        // the pointer lies inside rect
  bool close_hovered = false;  // the pointer lies on the close button's square
  bool armed = false;          // the scene's armed, copied
  bool operator==(const ToolLayerRegion&) const = default;
};

// What one frame of a tool layer shows; built fresh by the window-tools thread per frame.
struct ToolLayerScene {
  std::vector<InkEntry> strokes;         // the window's visible strokes, in layer pixels
  std::vector<ToolLayerRegion> regions;  // in the source's order
  float scale = 1.0f;                    // device pixels per point
  std::optional<Rect> drag;              // the rectangle of a blur region being dragged out
  bool armed = false;                    // a tool other than Move is picked on this window
  std::array<std::uint8_t, 3> accent{};  // sRGB r, g, b of the armed frame
};

// The transparent surface over one shared window's tools panel: a small compositor of its
// own (quad renderer with its ink layers, text with its own atlas, draw list) over one
// surface. Owned by the window-tools thread, which alone calls what follows after
// creation; never shared. The GpuApi (the thread's one GL context) outlives every layer.
//
// The window surface stores bytes without encoding them, and a compositing manager reads
// an ARGB window's bytes as premultiplied encoded colour: a frame is painted into an
// offscreen sRGB texture ("tool-layer-frame"), which one blit writes to the surface.
class ToolLayer {
 public:
  ~ToolLayer();
  ToolLayer(const ToolLayer&) = delete;
  ToolLayer& operator=(const ToolLayer&) = delete;

  // The requested size in device pixels, exactly as last given; may be 0.
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  bool parked() const { return parked_; }
  const SurfaceConfig& config() const { return config_; }
  // The sRGB form of the surface format: the format the frames are drawn in.
  const std::string& render_format() const { return render_format_; }
  std::uint64_t presented() const { return presented_; }
  bool has_ink_layers() const { return renderer_.has_ink_layers(); }
  const DrawList& draw_list() const { return draw_list_; }
  PresentSurface& surface() { return *surface_; }

 private:
  friend Result<std::unique_ptr<ToolLayer>> create_tool_layer(std::shared_ptr<const GpuContext>, gpu::GpuApi&,
                                                               std::unique_ptr<PresentSurface>, std::uint32_t,
                                                               std::uint32_t);
  friend Result<bool> render_tool_layer(ToolLayer&, const ToolLayerScene&);
  friend void resize_tool_layer(ToolLayer&, std::uint32_t, std::uint32_t);
  friend void park_tool_layer(ToolLayer&);
  ToolLayer(std::shared_ptr<const GpuContext> gpu, gpu::GpuApi& api, std::unique_ptr<PresentSurface> surface);
  void release_frame();

  std::shared_ptr<const GpuContext> gpu_;
  gpu::GpuApi& api_;
  ThreadAffinity affinity_{ThreadAffinity::BindOnFirstUse{}};
  std::unique_ptr<PresentSurface> surface_;
  SurfaceConfig config_;
  QuadRenderer renderer_;
  TextRenderer text_;
  DrawList draw_list_;
  InkScratch points_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::string render_format_;
  bool parked_ = false;
  gpu::Texture frame_ = 0;
  gpu::TextureSize frame_size_{};
  std::uint64_t presented_ = 0;
};

// Takes the surface over and configures it for a transparent layer of width × height
// (each at least 1). Surface "surface reports no formats", "surface can't be transparent
// (alpha modes [opaque])" or "surface unsupported by adapter"; the surface and the
// reference to `gpu` are released on failure. `gpu` may be null (tests).
Result<std::unique_ptr<ToolLayer>> create_tool_layer(std::shared_ptr<const GpuContext> gpu, gpu::GpuApi& api,
                                                     std::unique_ptr<PresentSurface> surface, std::uint32_t width,
                                                     std::uint32_t height);

// Draws and presents one frame: true when presented; false when nothing was (no drawable,
// or the surface had to be reconfigured) and the caller should try later; SurfaceFrame for
// a validation failure of the surface.
Result<bool> render_tool_layer(ToolLayer& layer, const ToolLayerScene& scene);

// Fills `list` for one frame of width × height; used by render_tool_layer.
void paint_tool_layer(const ToolLayerScene& scene, std::uint32_t width, std::uint32_t height, TextRenderer& text,
                      InkScratch& points, DrawList& list);

// Stores the requested size; the surface follows at the next frame.
void resize_tool_layer(ToolLayer& layer, std::uint32_t width, std::uint32_t height);

// A hidden layer: a 1 × 1 surface and no ink-layer targets (nor frame texture) until the
// next render_tool_layer, which restores the requested size.
void park_tool_layer(ToolLayer& layer);

// The alpha modes in our names, bracketed: "[opaque, premultiplied]".
std::string alpha_modes_text(const std::vector<std::string>& modes);

}  // namespace brelvano::compositor
