/*
 * Sets up a window surface and shows the canvas in it, trying the narrowest update first: changed
 * bytes put straight into the window, then changed rectangles drawn into the kept image, then a
 * full draw. A resize is only recorded, and takes effect before the next frame is acquired. The
 * two narrow ways depend on a record of what the window last showed; it is taken out at the start
 * of a render and written back only after a present that can be relied on, so a skipped frame
 * leads to a full draw. The free functions work out formats, placement and rectangles for this.
 */
#include "brelvano/compositor/target.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "brelvano/compositor/log.hpp"

namespace brelvano::compositor {

// For example, "bgra8unorm" becomes "bgra8unorm-srgb", while "rgba16float" comes back as it is. An
// unchanged result tells PresentTarget::create that no extra view format is needed.
std::string srgb_view_format(const std::string& format) {
  if (format.ends_with("-srgb")) return format;
  if (format == "rgba8unorm" || format == "bgra8unorm" || format.starts_with("bc") ||
      format.starts_with("etc2-rgb") || format.starts_with("astc")) {
    if (format.ends_with("unorm")) return format + "-srgb";
  }
  return format;
}

// The first sRGB format wins, else the first one listed: "bgra8unorm" followed by
// "rgba8unorm-srgb" gives the second. The empty list has to be refused first, because front()
// needs an element.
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

// Fits the canvas into the surface with its proportions kept and the rest split evenly into bars.
// A 1600 × 900 canvas on a 1000 × 1000 surface is limited by width: its height is 1000 / 1.778 =
// 562.5 and it starts at y = 218.75. A canvas with a zero side is treated as square, and an empty
// surface gets its own size back before anything is divided by it.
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
  // The surface is wider in proportion than the canvas, so the height is filled and the bars go
  // left and right.
  if (W / H > a) {
    return {(W - a * H) * 0.5f, 0, a * H, H};
  }
  return {0, (H - W / a) * 0.5f, W, W / a};
}

}  // namespace brelvano::compositor

namespace brelvano::compositor::gpu {

// Gives a place only when one canvas pixel falls exactly on one surface pixel, as copying bytes
// requires. A 100 × 100 canvas on a 101 × 100 surface is centred at x = 0.5 and so gets none. The
// slack absorbs the float rounding of letterbox_viewport.
std::optional<ScissorRect> unscaled_placement(const Viewport& viewport, TextureSize size) {
  constexpr double kSlack = 1e-3;
  const auto whole = [](double v) { return std::abs(v - std::round(v)) <= kSlack; };
  if (size.width == 0 || size.height == 0 || std::abs(viewport.w - static_cast<double>(size.width)) > kSlack ||
      std::abs(viewport.h - static_cast<double>(size.height)) > kSlack || !whole(viewport.x) || !whole(viewport.y) ||
      viewport.x < -kSlack || viewport.y < -kSlack) {
    return std::nullopt;
  }
  return ScissorRect{static_cast<std::int32_t>(std::lround(viewport.x)), static_cast<std::int32_t>(std::lround(viewport.y)),
                     static_cast<std::int32_t>(size.width), static_cast<std::int32_t>(size.height)};
}

}  // namespace brelvano::compositor::gpu

namespace brelvano::compositor {

// Safe to repeat within a frame: while one is held, nothing is acquired or configured. A pending
// size therefore waits until the held frame has been let go.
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
    // The frame can still be drawn, so it is kept, and the surface is configured again at its
    // present size before the next acquire.
    case SurfaceStatus::Suboptimal:
      s.held = true;
      s.reconfigure_pending = true;
      s.pending_width = s.config.width;
      s.pending_height = s.config.height;
      return true;
    // There is no frame to draw into. The surface is configured at once and this frame is skipped;
    // the next call acquires anew.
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

// A failed format choice returns before anything is configured. On success the surface is
// configured and owned by the target, so the first render can acquire straight away.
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
  // A window may report a zero side; 1 keeps the configuration valid until a real size arrives
  // through resize().
  config.width = width == 0 ? 1 : width;
  config.height = height == 0 ? 1 : height;
  config.present_mode = PresentMode::Fifo;
  config.alpha_mode = caps.alpha_modes.empty() ? "auto" : caps.alpha_modes.front();
  surface->configure(config);
  log_target(kLogTarget)->info("canvas surface {}x{} {}", config.width, config.height, format);
  target->surface_ = std::move(surface);
  // Immediate is used only if the surface lists it; otherwise the Fifo configuration above stands.
  // config refers to the target's own member, so the mode also holds for later reconfigures.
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

// A zero side is ignored and the old size kept. Several calls between two renders cost one
// reconfigure, with the last size.
void PresentTarget::resize(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return;
  pending_width_ = width;
  pending_height_ = height;
  reconfigure_pending_ = true;
}

// Timeouts, hidden windows and lost surfaces count in stats_ and return success with nothing
// shown; only a validation failure is an error.
Result<> PresentTarget::render(const GpuContext*, gpu::GpuApi& api, gpu::Texture canvas,
                               std::uint32_t width, std::uint32_t height) {
  affinity_.check("present target");
  // Both records are used up here whatever happens next: a change describes one step of the canvas
  // and must not be applied to a later render.
  const std::optional<CanvasChange> change = std::exchange(change_, std::nullopt);
  std::optional<Shown> shown = std::exchange(shown_, std::nullopt);
  if (reconfigure_pending_) {
    reconfigure_pending_ = false;
    config_.width = pending_width_;
    config_.height = pending_height_;
    surface_->configure(config_);
    // Configuring may replace the buffers, so what they held can no longer be built upon.
    shown.reset();
  }
  const SurfaceAcquire acquired = surface_->acquire();
  switch (acquired.status) {
    case SurfaceStatus::Success:
      break;
    case SurfaceStatus::Suboptimal:
      // This frame is still shown, but the next render reconfigures and thereby draws everything.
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
  // Stays empty when the picture would be less than a pixel wide or high, which also rules out the
  // partial ways below.
  std::optional<gpu::Viewport> draw;
  if (viewport.w >= 1.0f && viewport.h >= 1.0f) draw = viewport;
  // The surface still holds the previous present, of the canvas as it was just before this
  // draw, at the same sizes, and nothing asked for the window again: only what the draw
  // changed goes into it. Anything else draws the whole image.
  const std::optional<gpu::TextureSize> image = surface_->kept_image_size();
  const std::optional<std::uint64_t> exposures = surface_->exposures();
  const gpu::TextureSize canvas_size{width, height};
  // The serials make a chain: if the window shows serial 7, a change from 7 to 8 can be applied to
  // it, but one from 8 to 9 cannot, because step 8 was never shown. A different exposure count
  // means the window may have lost pixels since.
  const bool window_current = draw && image && shown && change && change->previous == shown->serial &&
                              shown->canvas == canvas_size && shown->image == *image && exposures &&
                              shown->exposures == exposures;
  // Shown unscaled, the changed bytes can go straight into the window (all of the canvas when
  // the draw does not say what changed, still far less than a swap sends); the kept image
  // then falls behind it, and the next present through it draws everything.
  if (window_current && surface_->can_put()) {
    const auto at = gpu::unscaled_placement(*draw, canvas_size);
    const std::vector<PixelRect> all{{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)}};
    // When the put fails, control falls through to the drawing below, which needs nothing from the
    // attempt.
    if (at && put_changes(api, canvas, change->rects ? *change->rects : all, *at)) {
      if (change->rects) ++partial_presents_;
      ++put_presents_;
      ++stats_.presented;
      // The false records that the kept image lacks this change, so partial drawing stays off
      // until a full draw has brought it up to date; further puts remain possible.
      shown_ = Shown{change->serial, canvas_size, *image, exposures, false};
      last_image_ = image;
      put_since_swap_ = true;
      return {};
    }
  }
  const bool partial = window_current && change->rects && shown->in_image;
  if (partial) {
    const auto rects = surface_rects(*change->rects, width, height, *draw, config_.width, config_.height);
    // With no rectangles left to draw the frame is still flushed and presented below, so the
    // record moves on to the new serial.
    if (!rects.empty()) api.blit_rects(canvas, config_.width, config_.height, *draw, !surface_->encodes_srgb(), rects);
    ++partial_presents_;
  } else {
    api.blit(canvas, config_.width, config_.height, draw, !surface_->encodes_srgb());
  }
  api.flush();
  surface_->present();
  ++stats_.presented;
  // The software rasteriser looks at the window's size at the first draw after a swap: when
  // puts came after the last one, this draw went into buffers of the window's old size, and
  // the window shows only that much of the canvas. Drawn once more, into buffers of the new.
  bool sized = !put_since_swap_ || !last_image_ || last_image_ == image;
  put_since_swap_ = false;
  last_image_ = image;
  // The repeat happens at most once per render and always draws the full canvas.
  if (!sized && surface_->acquire().status == SurfaceStatus::Success) {
    api.blit(canvas, config_.width, config_.height, draw, !surface_->encodes_srgb());
    api.flush();
    surface_->present();
    // If the size moved again, sized is false and no record is kept, so the next render starts
    // with a full draw.
    sized = surface_->kept_image_size() == image;
  }
  if (change && image && sized) shown_ = Shown{change->serial, canvas_size, *image, exposures};
  return {};
}

// Clips the changed rectangles to the canvas and shifts them to window positions; the callback
// shifts them back to read the canvas. With the canvas at (10, 20), a change at x = 3 is put at x
// = 13 and read at x = 3. One failed read fails the whole put. put_rects_ is a member so that its
// storage is reused from frame to frame.
bool PresentTarget::put_changes(gpu::GpuApi& api, gpu::Texture canvas, const std::vector<PixelRect>& changed,
                                const gpu::ScissorRect& at) {
  put_rects_.clear();
  for (const PixelRect& r : changed) {
    const std::int32_t x0 = std::max(r.x0, 0);
    const std::int32_t y0 = std::max(r.y0, 0);
    const std::int32_t x1 = std::min(r.x1, at.w);
    const std::int32_t y1 = std::min(r.y1, at.h);
    if (x1 > x0 && y1 > y0) put_rects_.push_back({at.x + x0, at.y + y0, x1 - x0, y1 - y0});
  }
  return surface_->put(put_rects_, [&](const gpu::ScissorRect& rect, std::uint8_t* out, std::size_t stride) {
    return api.read_texture_bgra(canvas, {rect.x - at.x, rect.y - at.y, rect.w, rect.h}, out, stride);
  });
}

// Maps changed canvas rectangles to the surface pixels whose colour they can affect, rounded
// outwards. With a 100-pixel canvas drawn 250 wide from x = 0, the scale is 2.5 and the margin 3 +
// 1 = 4, so a change from 10 to 20 becomes 21 to 54. A canvas with a zero side gives no
// rectangles, which also avoids dividing by it.
std::vector<gpu::ScissorRect> surface_rects(const std::vector<PixelRect>& rects, std::uint32_t canvas_width,
                                            std::uint32_t canvas_height, const gpu::Viewport& viewport,
                                            std::uint32_t surface_width, std::uint32_t surface_height) {
  std::vector<gpu::ScissorRect> out;
  if (canvas_width == 0 || canvas_height == 0) return out;
  const double sx = viewport.w / static_cast<double>(canvas_width);
  const double sy = viewport.h / static_cast<double>(canvas_height);
  // A surface pixel samples the canvas linearly around where its centre falls: the texels
  // beside a changed one reach up to one canvas pixel, scaled, plus one surface pixel.
  const double gx = std::ceil(sx) + 1.0;
  const double gy = std::ceil(sy) + 1.0;
  const double vx1 = static_cast<double>(viewport.x) + viewport.w;
  const double vy1 = static_cast<double>(viewport.y) + viewport.h;
  for (const PixelRect& r : rects) {
    if (r.empty()) continue;
    // The margin must not reach into the bars or past the surface, so each edge is limited by both
    // the viewport and the surface.
    const double x0 = std::max({std::floor(viewport.x + r.x0 * sx - gx), std::floor(static_cast<double>(viewport.x)), 0.0});
    const double y0 = std::max({std::floor(viewport.y + r.y0 * sy - gy), std::floor(static_cast<double>(viewport.y)), 0.0});
    const double x1 = std::min({std::ceil(viewport.x + r.x1 * sx + gx), std::ceil(vx1), static_cast<double>(surface_width)});
    const double y1 = std::min({std::ceil(viewport.y + r.y1 * sy + gy), std::ceil(vy1), static_cast<double>(surface_height)});
    // A rectangle that lies wholly outside after clipping is dropped, so the widths and heights
    // passed on are positive.
    if (x1 <= x0 || y1 <= y0) continue;
    out.push_back({static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::int32_t>(x1 - x0),
                   static_cast<std::int32_t>(y1 - y0)});
  }
  return out;
}

}  // namespace brelvano::compositor
