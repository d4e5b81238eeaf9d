#pragma once

// The Studio preview as the render thread draws it: the compositor's preview output over
// the view's surface, fed each frame with the cells and Studio's marks, and the icon step
// that turns finished application icons into textures for the cells' chips.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <spdlog/logger.h>

#include "brelvano/compositor/preview.hpp"
#include "runtime/canvas/canvas_shared.hpp"
#include "runtime/canvas/preview_output.hpp"

namespace brelvano::app {

inline constexpr const char* kPreviewLogTarget = "brelvano_app_lib::runtime::preview";
std::shared_ptr<spdlog::logger> preview_log();

// The painter's frame for one frame input.
compositor::PreviewFrame preview_frame_of(const PreviewFrameInput& input);

class NativeCanvasPreview final : public CanvasPreview {
 public:
  // `view` keeps the native view the surface draws into alive until the output has let go
  // of its surface; `shared` holds the icon table (none: no icons); `hidden`, set by the main
  // thread, tells while nobody can see the view (none: always seen).
  NativeCanvasPreview(std::unique_ptr<compositor::PreviewOutput> output, std::shared_ptr<void> view,
                      std::shared_ptr<CanvasShared> shared, std::shared_ptr<const std::atomic<bool>> hidden = nullptr);
  ~NativeCanvasPreview() override;

  void adopt(compositor::gpu::GpuApi& api, compositor::GlContext* gl, const IconSpawner& spawn_icon) override;
  void apply_placement(const std::optional<core::PreviewViewGeometry>& geometry) override;
  void set_frame_input(PreviewFrameInput input) override;
  bool acquire_surface_frame() override;
  bool needs_redraw() const override;
  bool occluded() const override { return hidden_ && hidden_->load(std::memory_order_acquire); }
  void forget_shown() override { output_->forget_shown(); }
  void canvas_changed(const compositor::CanvasChange& change) override { output_->canvas_changed(change); }
  compositor::Result<> render(const compositor::GpuContext* gpu, compositor::gpu::GpuApi& api,
                              compositor::gpu::Texture canvas, std::uint32_t width, std::uint32_t height) override;

  compositor::PreviewOutput& output() { return *output_; }

 private:
  // Textures for the cells' windows whose icons are ready; workers for those never asked
  // for; icons of windows no longer among the cells released.
  void sync_icons(const std::vector<std::uint64_t>& windows);

  std::shared_ptr<void> view_;  // declared first: released after the output
  std::unique_ptr<compositor::PreviewOutput> output_;
  std::shared_ptr<CanvasShared> shared_;
  std::shared_ptr<const std::atomic<bool>> hidden_;
  IconSpawner spawn_icon_;
  bool icons_changed_ = false;
  std::optional<std::uint64_t> drawn_exposures_;
  std::uint64_t frames_ = 0;
};

}  // namespace brelvano::app
