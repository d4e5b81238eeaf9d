#pragma once

// The native Studio preview as the render thread draws into it, and how a new
// canvas receives it: none, ready, or pending on the main thread's set-up.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "brelvano/compositor/canvas.hpp"
#include "brelvano/compositor/gpu.hpp"
#include "brelvano/core/channel.hpp"
#include "brelvano/core/preview_geometry.hpp"
#include "brelvano/core/session.hpp"
#include "../preview/app_icons.hpp"

namespace brelvano::app {

// One cell the preview's overlay marks and labels (opacity above 0.5).
struct PreviewFrameCell {
  std::uint32_t source_id = 0;
  std::optional<std::uint64_t> window;
  std::string app_name;
  std::vector<core::BlurRegion> blur_regions;
  core::Rect rect;  // canvas pixels
  core::SourceStatus status;
  friend bool operator==(const PreviewFrameCell&, const PreviewFrameCell&) = default;
};

// What the preview's painter draws over the canvas this frame.
struct PreviewFrameInput {
  core::PreviewChrome chrome;
  std::vector<PreviewFrameCell> cells;
  std::optional<std::uint32_t> boost;
  std::optional<std::uint32_t> focus;  // only while the layout is focusFilmstrip
  std::uint32_t canvas_width = 0;
  std::uint32_t canvas_height = 0;
  std::uint32_t accent = 0xFF5A8E1Eu;     // the theme's, sRGB bytes with red lowest
  std::uint32_t on_accent = 0xFFFFFFFFu;  // text on the accent
  float corner_radius = 0.0f;             // the cells' corner radius in canvas pixels
  friend bool operator==(const PreviewFrameInput&, const PreviewFrameInput&) = default;
};

// Render thread only, from the moment the loop takes it over.
class CanvasPreview : public compositor::CanvasOutput {
 public:
  // Once, when the loop takes the preview: its GL objects belong to this
  // thread's context (`gl` null with a fake device). Icons missing from the
  // shared table are fetched through `spawn_icon` (none: no icons are fetched).
  virtual void adopt(compositor::gpu::GpuApi& /*api*/, compositor::GlContext* /*gl*/,
                     const IconSpawner& /*spawn_icon*/) {}
  // A new placement from Studio: the view's geometry, or none when hidden.
  virtual void apply_placement(const std::optional<core::PreviewViewGeometry>& geometry) = 0;
  virtual void set_frame_input(PreviewFrameInput input) = 0;
  // True when a surface image is held for this frame; never an error.
  virtual bool acquire_surface_frame() = 0;
  // The loop draws the preview again only when what it hands over (the canvas, the
  // placement, the frame input) changed, or when this says the preview's own picture did
  // since its last render: an icon that arrived, an expose of its view, a lost surface.
  virtual bool needs_redraw() const { return false; }
  // Whether nobody can see the preview now: Studio minimised, unmapped or covered. The loop
  // then plans no preview frame at all, and draws a whole one once it shows again.
  virtual bool occluded() const { return false; }
  // Called when the preview shows again after it was out of sight: what its surface showed
  // before is not known to be there any more, so its next render draws all of it.
  virtual void forget_shown() {}
};

using PreviewDelivery = std::expected<std::unique_ptr<CanvasPreview>, std::string>;
using PreviewHandOff =
    std::variant<std::monostate, std::unique_ptr<CanvasPreview>, core::Receiver<PreviewDelivery>>;

}  // namespace brelvano::app
