#include "brelvano/compositor/target.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "brelvano/compositor/log.hpp"

namespace brelvano::compositor {

std::string srgb_view_format(const std::string& format) {
  if (format.ends_with("-srgb")) return format;
  if (format == "rgba8unorm" || format == "bgra8unorm" || format.starts_with("bc") ||
      format.starts_with("etc2-rgb") || format.starts_with("astc")) {
    if (format.ends_with("unorm")) return format + "-srgb";
  }
  return format;
}

Result<std::string> pick_surface_format(const PresentSurface& surface, const SurfaceCapabilities& caps,
                                        std::string_view what) {
  if (caps.formats.empty()) {
    return std::unexpected(CompositorError::surface(fmt::format("{} reports no formats", what)));
  }
  std::string format = caps.formats.front();
  for (const auto& f : caps.formats) {
    if (f.ends_with("-srgb")) {
      format = f;
      break;
    }
  }
  if (!surface.has_default_config()) {
    return std::unexpected(CompositorError::surface(fmt::format("{} unsupported by adapter", what)));
  }
  return format;
}

gpu::Viewport letterbox_viewport(std::uint32_t canvas_width, std::uint32_t canvas_height,
                                 std::uint32_t surface_width, std::uint32_t surface_height) {
  const float W = static_cast<float>(surface_width);
  const float H = static_cast<float>(surface_height);
  const float a = canvas_width == 0 || canvas_height == 0
                      ? 1.0f
                      : static_cast<float>(canvas_width) / static_cast<float>(canvas_height);
  if (surface_height == 0 || surface_width == 0 || !std::isfinite(a) || !(a > 0)) {
    return {0, 0, W, H};
  }
  if (W / H > a) {
    return {(W - a * H) * 0.5f, 0, a * H, H};
  }
  return {0, (H - W / a) * 0.5f, W, W / a};
}

bool acquire_surface_frame(HeldSurface& s) {
  if (s.held) return true;
  if (s.reconfigure_pending) {
    s.reconfigure_pending = false;
    s.config.width = s.pending_width;
    s.config.height = s.pending_height;
    s.surface->configure(s.config);
  }
  const SurfaceAcquire acquired = s.surface->acquire();
  switch (acquired.status) {
    case SurfaceStatus::Success:
      s.held = true;
      return true;
    case SurfaceStatus::Suboptimal:
      s.held = true;
      s.reconfigure_pending = true;
      s.pending_width = s.config.width;
      s.pending_height = s.config.height;
      return true;
    case SurfaceStatus::Outdated:
    case SurfaceStatus::Lost:
      s.surface->configure(s.config);
      ++s.not_acquired;
      return false;
    case SurfaceStatus::Timeout:
    case SurfaceStatus::Occluded:
    case SurfaceStatus::Validation:
      ++s.not_acquired;
      return false;
  }
  return false;
}

Result<std::unique_ptr<PresentTarget>> PresentTarget::create(
    std::unique_ptr<PresentSurface> surface, std::uint32_t width, std::uint32_t height,
    bool immediate) {
  const SurfaceCapabilities caps = surface->capabilities();
  auto picked = pick_surface_format(*surface, caps, "surface");
  if (!picked) return std::unexpected(picked.error());
  const std::string format = std::move(*picked);
  auto target = std::unique_ptr<PresentTarget>(new PresentTarget());
  target->view_format_ = srgb_view_format(format);
  SurfaceConfig& config = target->config_;
  config.format = format;
  if (target->view_format_ != format) config.view_formats = {target->view_format_};
  config.width = width == 0 ? 1 : width;
  config.height = height == 0 ? 1 : height;
  config.present_mode = PresentMode::Fifo;
  config.alpha_mode = caps.alpha_modes.empty() ? "auto" : caps.alpha_modes.front();
  surface->configure(config);
  log_target(kLogTarget)->info("canvas surface {}x{} {}", config.width, config.height, format);
  target->surface_ = std::move(surface);
  if (immediate) {
    for (PresentMode mode : caps.present_modes) {
      if (mode == PresentMode::Immediate) {
        config.present_mode = PresentMode::Immediate;
        target->surface_->configure(config);
        break;
      }
    }
  }
  return target;
}

void PresentTarget::resize(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return;
  pending_width_ = width;
  pending_height_ = height;
  reconfigure_pending_ = true;
}

Result<> PresentTarget::render(const GpuContext*, gpu::GpuApi& api, gpu::Texture canvas,
                               std::uint32_t width, std::uint32_t height) {
  affinity_.check("present target");
  if (reconfigure_pending_) {
    reconfigure_pending_ = false;
    config_.width = pending_width_;
    config_.height = pending_height_;
    surface_->configure(config_);
  }
  const SurfaceAcquire acquired = surface_->acquire();
  switch (acquired.status) {
    case SurfaceStatus::Success:
      break;
    case SurfaceStatus::Suboptimal:
      reconfigure_pending_ = true;
      pending_width_ = config_.width;
      pending_height_ = config_.height;
      break;
    case SurfaceStatus::Timeout:
      ++stats_.timeout;
      return {};
    case SurfaceStatus::Occluded:
      ++stats_.occluded;
      return {};
    case SurfaceStatus::Outdated:
    case SurfaceStatus::Lost:
      ++stats_.reconfigured;
      surface_->configure(config_);
      return {};
    case SurfaceStatus::Validation:
      return std::unexpected(CompositorError::surface_frame(acquired.description));
  }
  const gpu::Viewport viewport = letterbox_viewport(width, height, config_.width, config_.height);
  std::optional<gpu::Viewport> draw;
  if (viewport.w >= 1.0f && viewport.h >= 1.0f) draw = viewport;
  api.blit(canvas, config_.width, config_.height, draw, !surface_->encodes_srgb());
  api.flush();
  surface_->present();
  ++stats_.presented;
  return {};
}

}  // namespace brelvano::compositor
