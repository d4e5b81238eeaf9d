/*
 * Paints regions, ink strokes, a drag rectangle and an armed border onto a transparent surface.
 * create_tool_layer picks the format, alpha mode and present mode; after that each render acquires
 * a drawable, turns the scene into quads through paint_tool_layer, draws them into a texture of
 * the layer's own and blits that to the surface before presenting. Quads are appended back to
 * front, so the order of the paint calls decides what covers what. Resizing only records a size
 * and parking shrinks the surface to 1x1; the next render brings the surface back in line with the
 * recorded size.
 */
#include "brelvano/compositor/tool_layer.hpp"

#include <algorithm>
#include <cmath>

#include "brelvano/compositor/log.hpp"
#include "rect_ops.hpp"

namespace brelvano::compositor {
namespace {

constexpr std::string_view kHiddenLabel = "Hidden from viewers";

// An sRGB colour with its alpha byte, as a u32 with red in the low byte.
constexpr std::uint32_t layer_rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  // No channel is masked, so each must be 0 to 255 or it spills into the next one. For example
  // (18, 20, 26, 92) packs to 0x5C1A1412.
  return r | (g << 8) | (b << 16) | (a << 24);
}

// A solid rounded rectangle with the painter's defaults.
DrawCommand solid(const Rect& rect, std::uint32_t colour, float radius) {
  DrawCommand c;
  c.quad.bounds = v4(rect);
  c.quad.shape = v4(rect);
  c.quad.color0 = linear_rgba(colour);
  c.quad.params = {radius, 0.0f, 1.0f, 1.0f};
  return c;
}

// A ring of `thickness` around `shape`, its bounds grown by `grow_by`.
DrawCommand ring(const Rect& shape, float thickness, float radius, std::uint32_t colour, float grow_by) {
  DrawCommand c = solid(grow(shape, grow_by), colour, radius);
  // solid() also set the shape to the grown rectangle. Putting the real outline back leaves the
  // margin in the bounds alone.
  c.quad.shape = v4(shape);
  c.quad.params[1] = thickness;
  c.quad.mode[0] = kModeRing;
  return c;
}

// A segment of one radius with full coverage at both ends, bounds its bounding box grown.
DrawCommand segment(float ax, float ay, float bx, float by, float radius, std::uint32_t colour, float grow_by,
                    const Vec4& clip) {
  DrawCommand c;
  // A horizontal or vertical segment gives a box with no height or width, so the bounds would be
  // empty without grow_by. Callers pass the radius plus 1.5 pixels, which leaves room for the
  // stroke and its soft edge.
  const Rect box{std::fmin(ax, bx), std::fmin(ay, by), std::fabs(bx - ax), std::fabs(by - ay)};
  c.quad.bounds = v4(grow(box, grow_by));
  c.quad.shape = {ax, ay, bx, by};
  c.quad.color0 = linear_rgba(colour);
  c.quad.uv = {radius, 1.0f, 1.0f, 0.0f};
  c.quad.params = {radius, 0.0f, 1.0f, 1.0f};
  c.quad.clip = clip;
  c.quad.mode[0] = kModeSegment;
  return c;
}

// Layers the region from the back: tint, hatching, double outline, label, close button. The label
// and the button are each left out when the region is too small for them, while the rest is
// painted at any size from one pixel up.
void paint_region(const ToolLayerRegion& region, float s, TextRenderer& text, DrawList& list) {
  const Rect& r = region.rect;
  // Written as negated comparisons so that a NaN size is turned away as well.
  if (!(r.w >= 1.0f) || !(r.h >= 1.0f)) return;
  const float x = r.x, y = r.y, w = r.w, h = r.h;
  list.quads.push_back(solid(r, layer_rgba(18, 20, 26, region.solid_fill ? 92 : 46), 4 * s));

  // Diagonal hatching, clipped to the region.
  const Vec4 clip = v4(r);
  // Each stroke climbs at 45 degrees from (x + t, bottom) to (x + t + h, top). Starting at t = -h
  // covers the top left corner. With w = 100, h = 50 and s = 1, t runs -50, -41 and so on up to
  // 94, which makes 17 strokes.
  const float step = 9 * s;
  for (std::uint64_t k = 0;; ++k) {
    // Computed from k rather than summed, so rounding errors don't build up across a wide region.
    const float t = -h + static_cast<float>(k) * step;
    if (!(t < w)) break;
    list.quads.push_back(segment(x + t, y + h, x + t + h, y, 0.75f * s, layer_rgba(255, 255, 255, 64), 0.75f * s + 1.5f, clip));
    // A thinner dark line beside the white one keeps the pattern visible over light content too.
    list.quads.push_back(segment(x + t + 1.5f * s, y + h, x + t + h + 1.5f * s, y, 0.375f * s, layer_rgba(0, 0, 0, 38),
                                 0.375f * s + 1.5f, clip));
  }

  const float b = region.hovered ? 2 * s : 1.5f * s;
  // The dark ring goes first and is thicker by s, so a dark edge still shows once the white ring
  // covers part of it. At s = 1 a hovered region gets 3 pixels of dark under 2 of white.
  list.quads.push_back(ring(r, s + b, 4 * s, layer_rgba(0, 0, 0, 110), s + b + 1));
  list.quads.push_back(ring(r, b, 4 * s, layer_rgba(255, 255, 255, 210), b + 1));

  const float tw = text.measure_text(kHiddenLabel, FontWeight::SemiBold, 11 * s);
  const float label = round_px(tw + 14 * s);
  // The label needs 4s on its left and, when armed, 26s on its right: the close button takes up
  // the last 22s and 4s stays as a gap. At s = 1 a 120 pixel label needs a region 150 wide when
  // armed and 128 otherwise. The height of 26s is the 18s pill with 4s above and below.
  if (w >= 4 * s + label + (region.armed ? 26 * s : 4 * s) && h >= 26 * s) {
    const float px = round_px(x + 4 * s);
    const float py = round_px(y + 4 * s);
    list.quads.push_back(solid({px, py, label, 18 * s}, layer_rgba(18, 20, 26, 214), 9 * s));
    const TextStyle style{11 * s, layer_rgba(255, 255, 255, 240), FontWeight::SemiBold};
    // Half the capital height below the pill's middle centres the capitals vertically. Rounding
    // puts the baseline on a whole pixel.
    const float baseline = round_px(py + 9 * s + 11 * s * text.cap_height_ratio(FontWeight::SemiBold) / 2);
    text.draw_text(list, kHiddenLabel, style, r, px + 7 * s, baseline, 1.0f);
  }

  // The disc is 18s across and sits 4s from the top and right edges, so 22s is the least size that
  // holds it.
  if (region.armed && w >= 22 * s && h >= 22 * s) {
    const float cx = x + w - 13 * s;
    const float cy = y + 13 * s;
    list.quads.push_back(solid({cx - 9 * s, cy - 9 * s, 18 * s, 18 * s},
                               region.close_hovered ? layer_rgba(230, 60, 52, 255) : layer_rgba(18, 20, 26, 224), 9 * s));
    // Half the extent of the cross: its two strokes span 7.2s, well inside the 18s disc, so they
    // need no clip.
    const float a = 3.6f * s;
    const std::uint32_t white = layer_rgba(255, 255, 255, 255);
    list.quads.push_back(segment(cx - a, cy - a, cx + a, cy + a, 0.9f * s, white, 0.9f * s + 1.5f, kNoClip));
    list.quads.push_back(segment(cx - a, cy + a, cx + a, cy - a, 0.9f * s, white, 0.9f * s + 1.5f, kNoClip));
  }
}

// Puts a dark band just outside the rectangle, a faint white fill inside it and white dashes along
// the inner edges, so the outline stands out on dark and light content.
void paint_drag(const Rect& d, float s, DrawList& list) {
  if (!(d.w > 0) || !(d.h > 0)) return;
  const std::uint32_t band = layer_rgba(0, 0, 0, 128);
  // The top and bottom bands are wider by s at each end and take the corners, while the side bands
  // stop at the rectangle's height. The bands are translucent, so an overlap would show as darker
  // corners.
  list.quads.push_back(solid({d.x - s, d.y - s, d.w + 2 * s, s}, band, 0));
  list.quads.push_back(solid({d.x - s, d.y + d.h, d.w + 2 * s, s}, band, 0));
  list.quads.push_back(solid({d.x - s, d.y, s, d.h}, band, 0));
  list.quads.push_back(solid({d.x + d.w, d.y, s, d.h}, band, 0));
  list.quads.push_back(solid(d, layer_rgba(255, 255, 255, 41), 0));
  // 4.5s dashes with 3s gaps; the last one stops at the corner.
  const std::uint32_t white = layer_rgba(255, 255, 255, 255);
  const float thick = 1.5f * s;
  const float period = 7.5f * s;
  for (std::uint64_t k = 0;; ++k) {
    const float t = static_cast<float>(k) * period;
    if (!(t < d.w)) break;
    // With a width of 17 and s = 1, dashes start at 0, 7.5 and 15, and the last is cut from 4.5 to
    // 2 so it doesn't stick out.
    const float len = std::fmin(4.5f * s, d.w - t);
    list.quads.push_back(solid({d.x + t, d.y, len, thick}, white, 0));
    list.quads.push_back(solid({d.x + t, d.y + d.h - thick, len, thick}, white, 0));
  }
  // The side dashes also count from the top left corner. They overlap the top ones there, which
  // doesn't show because both are opaque white.
  for (std::uint64_t k = 0;; ++k) {
    const float t = static_cast<float>(k) * period;
    if (!(t < d.h)) break;
    const float len = std::fmin(4.5f * s, d.h - t);
    list.quads.push_back(solid({d.x, d.y + t, thick, len}, white, 0));
    list.quads.push_back(solid({d.x + d.w - thick, d.y + t, thick, len}, white, 0));
  }
}

const char* present_mode_name(PresentMode mode) { return mode == PresentMode::Immediate ? "immediate" : "fifo"; }

}  // namespace

// Joins the names for an error message: two modes give "[a, b]" and an empty list gives "[]".
std::string alpha_modes_text(const std::vector<std::string>& modes) {
  std::string out = "[";
  for (std::size_t i = 0; i < modes.size(); ++i) {
    if (i > 0) out += ", ";
    out += modes[i];
  }
  out += ']';
  return out;
}

// Only appends to the list and never clears it, so the caller must empty it before each pass. The
// same scene can be painted again if the glyph atlas changes midway.
void paint_tool_layer(const ToolLayerScene& scene, std::uint32_t width, std::uint32_t height, TextRenderer& text,
                      InkScratch& points, DrawList& list) {
  // A NaN scale counts as the smallest too.
  const float s = std::fmax(scene.scale, 0.5f);
  const float W = static_cast<float>(width);
  const float H = static_cast<float>(height);
  for (const ToolLayerRegion& region : scene.regions) paint_region(region, s, text, list);
  // The highlighter is composited by plain blending: a transparent layer has nothing under
  // it to multiply.
  draw_ink_strokes(scene.strokes, {0, 0, W, H}, true, points, list, s);
  if (scene.drag) paint_drag(*scene.drag, s, list);
  if (scene.armed) {
    const auto [r, g, b] = scene.accent;
    list.quads.push_back(solid({0, 0, W, H}, layer_rgba(r, g, b, 10), 0));
    // The outline is inset by 1.5s, half the ring's thickness. At s = 2 and a width of 800 it
    // starts at 3 and is 794 wide.
    list.quads.push_back(ring({1.5f * s, 1.5f * s, W - 3 * s, H - 3 * s}, 3 * s, 10 * s, layer_rgba(r, g, b, 191), 1 + 3 * s));
  }
}

ToolLayer::ToolLayer(std::shared_ptr<const GpuContext> gpu, gpu::GpuApi& api, std::unique_ptr<PresentSurface> surface)
    : gpu_(std::move(gpu)), api_(api), surface_(std::move(surface)), renderer_(api) {}

ToolLayer::~ToolLayer() {
  affinity_.check("tool layer");
  // The frame texture is created straight through api_, so the layer has to destroy it itself.
  release_frame();
}

void ToolLayer::release_frame() {
  api_.destroy_texture(frame_);
  // A zero handle is how render_tool_layer knows that it must create the frame texture again.
  frame_ = 0;
  frame_size_ = {};
}

// Fails if the surface reports no format, has no alpha mode that allows transparency, or has no
// default configuration. These checks come before the layer is built, so on failure the surface
// passed in is simply destroyed.
Result<std::unique_ptr<ToolLayer>> create_tool_layer(std::shared_ptr<const GpuContext> gpu, gpu::GpuApi& api,
                                                     std::unique_ptr<PresentSurface> surface, std::uint32_t width,
                                                     std::uint32_t height) {
  const SurfaceCapabilities caps = surface->capabilities();
  if (caps.formats.empty()) {
    return std::unexpected(CompositorError::surface("surface reports no formats"));
  }
  // The first format ending in "-srgb" wins; without one, the first reported format stays.
  std::string format = caps.formats.front();
  for (const auto& f : caps.formats) {
    if (f.ends_with("-srgb")) {
      format = f;
      break;
    }
  }
  std::optional<std::string> alpha;
  // Tried in order of preference, whatever order the surface lists them in: a surface offering
  // "inherit" and "premultiplied" gets "premultiplied".
  for (const char* wanted : {"premultiplied", "postmultiplied", "inherit"}) {
    if (std::find(caps.alpha_modes.begin(), caps.alpha_modes.end(), wanted) != caps.alpha_modes.end()) {
      alpha = wanted;
      break;
    }
  }
  if (!alpha) {
    return std::unexpected(
        CompositorError::surface("surface can't be transparent (alpha modes " + alpha_modes_text(caps.alpha_modes) + ")"));
  }
  if (!surface->has_default_config()) {
    return std::unexpected(CompositorError::surface("surface unsupported by adapter"));
  }
  auto layer = std::unique_ptr<ToolLayer>(new ToolLayer(std::move(gpu), api, std::move(surface)));
  layer->render_format_ = srgb_view_format(format);
  SurfaceConfig& config = layer->config_;
  config.format = format;
  // A separate view format is listed only when rendering uses a different format from the
  // surface's own.
  if (layer->render_format_ != format) config.view_formats = {layer->render_format_};
  // The configured size is never zero, while width_ and height_ keep the size as given; each
  // render applies the same lower limit.
  config.width = std::max<std::uint32_t>(width, 1);
  config.height = std::max<std::uint32_t>(height, 1);
  config.present_mode =
      std::find(caps.present_modes.begin(), caps.present_modes.end(), PresentMode::Immediate) != caps.present_modes.end()
          ? PresentMode::Immediate
          : PresentMode::Fifo;
  config.alpha_mode = *alpha;
  layer->surface_->configure(config);
  auto log = log_target(kLogToolLayer);
  if (log->should_log(spdlog::level::info)) {
    log->info("tool layer surface {}x{} {} alpha {} {}", config.width, config.height, config.format, config.alpha_mode,
              present_mode_name(config.present_mode));
  }
  layer->width_ = width;
  layer->height_ = height;
  return layer;
}

// Returns true once a frame is presented, false when this frame is skipped and a later call may
// succeed, and an error when acquiring fails validation.
Result<bool> render_tool_layer(ToolLayer& layer, const ToolLayerScene& scene) {
  layer.affinity_.check("tool layer");
  layer.parked_ = false;
  const std::uint32_t W = std::max<std::uint32_t>(layer.width_, 1);
  const std::uint32_t H = std::max<std::uint32_t>(layer.height_, 1);
  // Applies a resize since the last frame and also undoes parking, which left the configuration at
  // 1x1.
  if (layer.config_.width != W || layer.config_.height != H) {
    layer.config_.width = W;
    layer.config_.height = H;
    layer.surface_->configure(layer.config_);
  }
  const SurfaceAcquire acquired = layer.surface_->acquire();
  switch (acquired.status) {
    case SurfaceStatus::Success:
    case SurfaceStatus::Suboptimal:
      break;
    case SurfaceStatus::Timeout:
    case SurfaceStatus::Occluded: {
      auto log = log_target(kLogToolLayer);
      if (log->should_log(spdlog::level::debug)) log->debug("tool layer: no drawable (timeout / occluded)");
      return false;
    }
    case SurfaceStatus::Outdated:
    case SurfaceStatus::Lost:
      // The configuration is applied again and this frame is given up; the next call acquires from
      // the renewed surface.
      layer.surface_->configure(layer.config_);
      return false;
    case SurfaceStatus::Validation:
      return std::unexpected(CompositorError::surface_frame(acquired.description));
  }

  DrawList& list = layer.draw_list_;
  TextRenderer& text = layer.text_;
  list.clear();
  // Cleared before painting so that afterwards the flags tell only of changes made by this pass.
  text.atlas_reset = false;
  text.atlas_grown = false;
  paint_tool_layer(scene, W, H, text, layer.points_, list);
  if (text.atlas_reset || text.atlas_grown) {
    // Quads painted before point at freed atlas areas or carry the old side's coordinates.
    list.clear();
    text.atlas_reset = false;
    text.atlas_grown = false;
    paint_tool_layer(scene, W, H, text, layer.points_, list);
  }
  QuadRenderer& renderer = layer.renderer_;
  gpu::GpuApi& api = layer.api_;
  // Has to follow painting, since drawing text is what puts new glyphs into the atlas.
  upload_glyph_atlas(renderer, api, text);
  // The ink layers are kept only while the scene has quads for them, so their memory is given back
  // once there are none.
  if (!list.layer_quads.empty()) {
    renderer.ensure_ink_layers(W, H);
  } else {
    renderer.release_ink_layers();
  }
  const auto [n, m] = renderer.upload_instances(list.quads, list.layer_quads, W, H);
  if (m > 0) renderer.draw_layers(renderer.ink_texture, renderer.highlight_texture, n, m);
  // True on the first render, after a change of size and after parking.
  if (layer.frame_ == 0 || layer.frame_size_ != gpu::TextureSize{W, H}) {
    layer.release_frame();
    layer.frame_ = api.create_texture(gpu::Format::Rgba8Srgb, W, H, "tool-layer-frame");
    layer.frame_size_ = {W, H};
  }
  // Everything not drawn stays fully transparent; a tool layer samples no frames or images.
  renderer.draw_batches(layer.frame_, list.quads, 0, n, Vec4{0, 0, 0, 0}, nullptr, nullptr);
  // The last argument is true when the surface doesn't encode sRGB itself.
  api.blit_transparent(layer.frame_, W, H, !layer.surface_->encodes_srgb());
  api.flush();
  layer.surface_->present();
  ++layer.presented_;
  return true;
}

// Touches no GPU state, so several resizes between two frames cost a single configure at the next
// render.
void resize_tool_layer(ToolLayer& layer, std::uint32_t width, std::uint32_t height) {
  layer.width_ = width;
  layer.height_ = height;
}

// Frees what an idle layer holds. A second call does nothing until a render clears parked_. width_
// and height_ stay as they are, so an 800x600 layer finds 1 != 800 at its next render and is
// configured at full size again.
void park_tool_layer(ToolLayer& layer) {
  layer.affinity_.check("tool layer");
  if (layer.parked_) return;
  layer.parked_ = true;
  if (layer.config_.width != 1 || layer.config_.height != 1) {
    layer.config_.width = 1;
    layer.config_.height = 1;
    layer.surface_->configure(layer.config_);
  }
  layer.renderer_.release_ink_layers();
  layer.release_frame();
}

}  // namespace brelvano::compositor
