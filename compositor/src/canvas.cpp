/*
 * Turns a scene into a picture on one canvas texture and hands that texture to the outputs.
 * render_scene picks the scene or its animated copy, render_canvas_frame paints it into a draw
 * list and compares that with the picture kept from the frame before, and draw_picture draws the
 * whole canvas or just the rectangles that differ. Source uploads are submitted before painting,
 * and stale textures are pruned after drawing. Whatever changes the canvas or a theme image
 * outside this path must clear kept_valid_, or the comparison would trust pixels that no longer
 * hold.
 */
#include "brelvano/compositor/canvas.hpp"

#include <algorithm>

#include "brelvano/compositor/gpu.hpp"

namespace brelvano::compositor {

// A zero side becomes 1 for the texture only; width_ and height_ keep the zero, so an empty scene
// does not recreate the canvas every frame.
gpu::Texture create_canvas_target(gpu::GpuApi& api, std::uint32_t width, std::uint32_t height) {
  return api.create_texture(gpu::Format::Rgba8Srgb, std::max<std::uint32_t>(width, 1),
                            std::max<std::uint32_t>(height, 1), "canvas");
}

gpu::Texture create_image_texture(gpu::GpuApi& api, std::uint32_t width, std::uint32_t height,
                                  std::span<const std::uint8_t> rgba, const char* label) {
  const std::uint32_t w = std::max<std::uint32_t>(width, 1);
  const std::uint32_t h = std::max<std::uint32_t>(height, 1);
  gpu::Texture texture = api.create_texture(gpu::Format::Rgba8Srgb, w, h, label);
  // Pixels are written only when the span holds enough of them. Dividing avoids an overflowing
  // product: 100 × 50 needs 20000 bytes, and 20000 / 4 / 100 = 50.
  if (width != 0 && height != 0 && rgba.size() / 4 / width >= height) {
    api.write_texture(texture, 0, width, height, rgba.data(), width);
  }
  return texture;
}

// The callbacks set here capture `this`, so the compositor must stay at its address.
CanvasCompositor::CanvasCompositor(std::shared_ptr<const GpuContext> gpu, gpu::GpuApi& api,
                                   std::uint32_t width, std::uint32_t height)
    : gpu_(std::move(gpu)),
      api_(api),
      renderer_(api),
      textures_(api),
      blur_(api),
      canvas_(create_canvas_target(api, width, height)),
      width_(width),
      height_(height) {
  // The two pictures trade places every frame; both ask the source textures.
  kept_.texture_changes = picture_.texture_changes = [this](const TextureRef& ref, std::uint64_t from,
                                                            std::uint64_t to) -> std::optional<TextureChange> {
    if (ref.kind != TextureRef::Kind::Source) return std::nullopt;
    const SourceTexture* t = textures_.lookup(ref.source);
    // The recorded changes lead up to the entry's current generation; for any other `to` they
    // would describe the wrong picture, so the answer is unknown.
    if (t == nullptr || t->generation != to) return std::nullopt;
    auto rects = texture_damage_since(*t, from);
    if (!rects) return std::nullopt;
    return TextureChange{t->width, t->height, std::move(*rects)};
  };
}

// Draws one stroke per tool through the normal frame path, without outputs, so that what ink sets
// up on first use is ready before a real stroke. The scene takes the current size, which avoids a
// new canvas.
void CanvasCompositor::prepare_ink_programs() {
  CanvasScene scene;
  scene.width = width_;
  scene.height = height_;
  const auto stroke = [](InkTool tool, float alpha, std::uint32_t id) {
    InkEntry e;
    e.points = {{10, 10, 1}, {30, 20, 1}, {50, 12, 1}};
    e.stroke_id = id;
    e.width = 4.0f;
    e.alpha = alpha;
    e.tool = tool;
    return e;
  };
  scene.ink = {stroke(InkTool::Pen, 0.5f, 1), stroke(InkTool::Highlighter, 1.0f, 2), stroke(InkTool::Laser, 1.0f, 3)};
  const std::uint64_t redrawn = pixels_redrawn_;
  (void)render_canvas_frame(scene, false, {});
  // The statistics are put back, but the kept picture and the serial have moved on: the next frame
  // is compared with these strokes and so paints over them.
  stats_ = {};
  pixels_redrawn_ = redrawn;
}

// The GpuApi must outlive the compositor, as members such as blur_ free their own GPU objects
// through it after this body.
CanvasCompositor::~CanvasCompositor() {
  for (auto& [name, image] : theme_images_) api_.destroy_texture(image.texture);
  api_.destroy_texture(canvas_);
}

// All checks come before the old image is touched, so a refused call leaves it in place. Each
// accepted image gets a new handle, and the handle of the one it replaces finds nothing any more.
Result<> CanvasCompositor::set_theme_image(const std::string& name, std::uint32_t width,
                                           std::uint32_t height, std::span<const std::uint8_t> rgba) {
  const std::uint32_t limit = api_.max_texture_size();
  if (width == 0 || height == 0 || width > limit || height > limit ||
      rgba.size() != std::uint64_t{width} * height * 4) {
    return std::unexpected(CompositorError::unsupported_frame_data());
  }
  // Needed before the emplace below, which would leave an existing entry of that name as it is and
  // leak the new texture.
  remove_theme_image(name);
  kept_valid_ = false;
  ThemeImage image;
  image.handle = next_image_handle_++;
  image.width = width;
  image.height = height;
  image.texture = create_image_texture(api_, width, height, rgba, "theme-image");
  theme_images_.emplace(name, image);
  return {};
}

std::vector<std::string> CanvasCompositor::theme_image_names() const {
  std::vector<std::string> names;
  names.reserve(theme_images_.size());
  for (const auto& [name, image] : theme_images_) names.push_back(name);
  return names;
}

void CanvasCompositor::remove_theme_image(const std::string& name) {
  auto it = theme_images_.find(name);
  if (it == theme_images_.end()) return;
  kept_valid_ = false;
  api_.destroy_texture(it->second.texture);
  theme_images_.erase(it);
}

std::optional<ThemeImageInfo> CanvasCompositor::lookup_theme_image(std::string_view name) const {
  auto it = theme_images_.find(std::string(name));
  if (it == theme_images_.end()) return std::nullopt;
  return ThemeImageInfo{it->second.handle, it->second.width, it->second.height};
}

// Static with an untyped self because draw_batches takes plain function pointers. Images are kept
// by name, so a handle is found by walking them; 0 means there is no texture.
gpu::Texture CanvasCompositor::lookup_texture(const void* self, const TextureRef& ref) {
  const auto* c = static_cast<const CanvasCompositor*>(self);
  if (ref.kind == TextureRef::Kind::Source) {
    const SourceTexture* t = c->textures_.lookup(ref.source);
    return t != nullptr ? t->texture : 0;
  }
  if (ref.kind == TextureRef::Kind::Image) {
    for (const auto& [name, image] : c->theme_images_) {
      if (image.handle == ref.handle) return image.texture;
    }
  }
  return 0;
}

// Theme images count as not opaque whatever their pixels, since their alpha is not looked at when
// they are set.
bool CanvasCompositor::texture_opaque(const void* self, const TextureRef& ref) {
  const auto* c = static_cast<const CanvasCompositor*>(self);
  if (ref.kind != TextureRef::Kind::Source) return false;
  const SourceTexture* t = c->textures_.lookup(ref.source);
  return t != nullptr && t->opaque;
}

std::vector<std::uint8_t> CanvasCompositor::read_canvas() { return api_.read_texture(canvas_); }

// A source is kept while a cell of the scene or a transition still shows it; with no scene, the
// transitions alone decide.
void CanvasCompositor::prune_source_textures(const CanvasScene* scene) {
  textures_.prune([&](std::uint32_t id) {
    if (scene != nullptr) {
      for (const auto& cell : scene->cells) {
        if (cell.source_id == id) return true;
      }
    }
    return transitions_.shows(id);
  });
}

// Draws and delivers one frame. The errors it returns come from the outputs, so the canvas is up
// to date and kept even then.
Result<> CanvasCompositor::render_canvas_frame(const CanvasScene& scene, bool animating,
                                               std::span<CanvasOutput* const> outputs) {
  affinity_.check("canvas compositor");
  if (scene.width != width_ || scene.height != height_) {
    api_.destroy_texture(canvas_);
    canvas_ = create_canvas_target(api_, scene.width, scene.height);
    width_ = scene.width;
    height_ = scene.height;
    // The ink layers have the canvas size; they are made again below once a frame has layer quads.
    renderer_.release_ink_layers();
    kept_valid_ = false;
    changed_since_draw_ = true;
  }
  const std::uint64_t staged = textures_.take_staged();
  const std::uint64_t fallback = textures_.take_fallback();
  // Must come before painting: it can change which texture and generation an entry shows, and both
  // are read below.
  textures_.submit();

  PainterContext context;
  context.texture_available = [this](const TextureRef& ref) {
    return ref.kind == TextureRef::Kind::Source && textures_.lookup(ref.source) != nullptr;
  };
  context.lookup_theme_image = [this](std::string_view name) { return lookup_theme_image(name); };
  context.text = &text_;
  context.ink_scratch = &ink_scratch_;
  list_.clear();
  // Cleared first, so that a flag found set after painting was raised by this painting.
  text_.atlas_reset = false;
  text_.atlas_grown = false;
  paint_canvas_scene(scene, context, list_);
  if (text_.atlas_reset || text_.atlas_grown) {
    // Quads painted before a reset point at atlas areas it freed, and those painted before
    // a growth at coordinates for the old side: paint once more.
    list_.clear();
    text_.atlas_reset = false;
    text_.atlas_grown = false;
    paint_canvas_scene(scene, context, list_);
  }
  // Painting may add glyphs, so the atlas is uploaded after it and before anything samples it; its
  // generation is recorded further down.
  upload_glyph_atlas(renderer_, api_, text_);
  if (!list_.layer_quads.empty()) {
    renderer_.ensure_ink_layers(width_, height_);
  }
  // n and m count the instances of quads and layer quads. The layer quads follow the quads in the
  // buffer, so the first of them is instance n.
  const auto [n, m] = renderer_.upload_instances(list_.quads, list_.layer_quads, width_, height_);
  const BlurFactor factor = blur_factor(scene.scale);

  picture_.list.quads = list_.quads;
  picture_.list.blur_jobs = list_.blur_jobs;
  picture_.list.layer_quads = list_.layer_quads;
  picture_.versions.resize(list_.quads.size());
  // A window that shows a new frame keeps the same quad and reference; only the generation tells
  // that its pixels changed.
  for (std::size_t i = 0; i < list_.quads.size(); ++i) picture_.versions[i] = texture_version(list_.quads[i].texture);
  picture_.atlas_generation = renderer_.atlas_generation;
  picture_.width = width_;
  picture_.height = height_;
  picture_.factor = factor;
  // None means redraw everything, an empty list means the canvas already shows this picture, and
  // otherwise only the listed rectangles are drawn.
  last_damage_.reset();
  if (partial_redraw_ && kept_valid_) last_damage_ = canvas_damage(kept_, picture_);

  std::uint64_t passes = 0;
  if (!last_damage_) {
    blur_.begin_frame(list_.blur_jobs.size());
    passes = draw_picture(n, m, factor, std::nullopt);
    pixels_redrawn_ += std::uint64_t{width_} * height_;
  } else if (!last_damage_->empty()) {
    // Each rectangle may run every blur again, so the slots are multiplied: 3 jobs and 4
    // rectangles reserve room for 12. Counting the jobs once would let run_batch run out and drop
    // blurs.
    blur_.begin_frame(list_.blur_jobs.size() * last_damage_->size());
    for (const PixelRect& rect : *last_damage_) {
      passes += draw_picture(n, m, factor, rect);
      pixels_redrawn_ += static_cast<std::uint64_t>(rect.area());
    }
    // draw_picture leaves its last rectangle set as the clip, which would otherwise cut what the
    // outputs draw.
    api_.clip(std::nullopt);
  }
  // The picture just drawn becomes the reference for the next frame, and the older one lends its
  // storage to the next recording.
  std::swap(kept_, picture_);
  kept_valid_ = true;
  api_.flush();
  // Comes after the drawing commands, because later copies wait on this point before they
  // overwrite textures the frame reads.
  textures_.frame_drawn();
  CanvasChange change;
  // The pair lets an output notice a frame it missed: one that last saw serial 6 and now gets
  // previous 7 cannot rely on rects alone.
  change.previous = serial_;
  change.serial = ++serial_;
  if (!std::exchange(changed_since_draw_, false)) change.rects = last_damage_;

  stats_ = {n, m, list_.blur_jobs.size(), passes, animating, staged, fallback};

  // Every output gets the frame even when one before it failed: a Presenter surface that
  // fails every frame must not starve the Studio preview.
  std::optional<CompositorError> first_error;
  for (CanvasOutput* output : outputs) {
    output->canvas_changed(change);
    auto result = output->render(gpu_.get(), api_, canvas_, width_, height_);
    if (!result && !first_error) {
      first_error = result.error();
    }
  }
  if (first_error) {
    return std::unexpected(*first_error);
  }
  return {};
}

std::uint64_t CanvasCompositor::texture_version(const TextureRef& ref) const {
  if (ref.kind != TextureRef::Kind::Source) return 0;
  const SourceTexture* t = textures_.lookup(ref.source);
  return t != nullptr ? t->generation : 0;
}

// Draws the layers, then the quads and blurs in order, inside `rect` or over the whole canvas.
// Returns the number of quad batches.
std::uint64_t CanvasCompositor::draw_picture(std::uint64_t n, std::uint64_t m, BlurFactor factor,
                                             const std::optional<PixelRect>& rect) {
  const auto scissor_of = [](const PixelRect& r, std::int32_t grow) {
    return gpu::ScissorRect{r.x0 - grow, r.y0 - grow, r.x1 - r.x0 + 2 * grow, r.y1 - r.y0 + 2 * grow};
  };
  if (m > 0) {
    // The layers are read with linear samples: the texels just outside the part redrawn
    // are drawn too, so that none of them is left from another frame.
    std::uint64_t first = 0;
    std::uint64_t count = m;
    if (rect) {
      const gpu::ScissorRect layer_rect = scissor_of(*rect, 2);
      api_.clip(layer_rect);
      // The layers keep the largest value drawn at each texel, whatever the order: only
      // the span of layer quads that reach the part redrawn is drawn (none only clears).
      std::uint64_t lo = m;
      std::uint64_t hi = 0;
      for (std::uint64_t i = 0; i < m && i < list_.layer_quads.size(); ++i) {
        if (quad_reaches(list_.layer_quads[i], layer_rect)) {
          lo = std::min(lo, i);
          hi = i + 1;
        }
      }
      // If layer quads 2 and 5 reach the part, lo = 2 and hi = 6, so four are drawn, including 3
      // and 4.
      first = lo < hi ? lo : 0;
      count = lo < hi ? hi - lo : 0;
    }
    renderer_.draw_layers(renderer_.ink_texture, renderer_.highlight_texture, n + first, count);
  }
  std::optional<gpu::ScissorRect> within;
  if (rect) {
    // Back to the exact rectangle, as the layer pass left the clip two texels wider on each side.
    within = scissor_of(*rect, 0);
    api_.clip(within);
  }

  // A blur that lies wholly outside the part redrawn changes nothing there.
  rect_jobs_.clear();
  for (const BlurJob& job : list_.blur_jobs) {
    if (rect) {
      const auto f = blur_footprint(job, width_, height_, factor);
      // The edges are half open: a footprint ending at x = 100 does not touch a rectangle starting
      // there.
      if (!f || f->x1 <= rect->x0 || rect->x1 <= f->x0 || f->y1 <= rect->y0 || rect->y1 <= f->y0) continue;
    }
    rect_jobs_.push_back(job);
  }
  const auto& jobs = rect_jobs_;
  std::uint64_t start = 0;
  std::uint64_t batch = 0;
  std::size_t next_job = 0;
  const Vec4 black{0, 0, 0, 1};
  // A job's index is the number of quads beneath it, and jobs must come in rising order of it.
  // With n = 10 and jobs at 4, 4 and 7 this draws quads 0 to 3, runs two blurs, draws 4 to 6, runs
  // one blur and draws 7 to 9. The first batch also clears to black, so it runs even with no
  // quads, or with a blur at index 0.
  while (true) {
    const std::uint64_t end =
        next_job < jobs.size() ? std::min<std::uint64_t>(n, jobs[next_job].index) : n;
    renderer_.draw_batches(canvas_, list_.quads, start, end,
                           batch == 0 ? std::optional<Vec4>(black) : std::nullopt, this,
                           &CanvasCompositor::lookup_texture,
                           skip_hidden_ ? &CanvasCompositor::texture_opaque : nullptr, within);
    std::size_t group_end = next_job;
    // The same limit to n as for `end`: without it a job with an index above n would never be
    // taken and the loop would not finish.
    while (group_end < jobs.size() && std::min<std::uint64_t>(n, jobs[group_end].index) == end) {
      ++group_end;
    }
    if (group_end > next_job) {
      blur_.run_batch(std::span(jobs).subspan(next_job, group_end - next_job), canvas_, width_,
                      height_, factor);
      next_job = group_end;
    }
    start = end;
    ++batch;
    if (end == n && next_job == jobs.size()) break;
  }
  return batch;
}

// An instant scene drops all transition state, so the next animated one does not start from
// positions of before. The animated copy is used only when advance reports that something moves.
Result<> CanvasCompositor::render_scene(const CanvasScene& scene,
                                        std::span<CanvasOutput* const> outputs) {
  Result<> result;
  const CanvasScene* drawn = &scene;
  if (scene.instant) {
    if (!transitions_.empty()) transitions_.reset();
    result = render_canvas_frame(scene, false, outputs);
  } else if (transitions_.advance(scene, animated_)) {
    drawn = &animated_;
    result = render_canvas_frame(animated_, true, outputs);
  } else {
    result = render_canvas_frame(scene, false, outputs);
  }
  // Runs after drawing and also when an output failed, with the scene actually drawn, so textures
  // of windows still in it survive.
  prune_source_textures(drawn);
  return result;
}

}  // namespace brelvano::compositor
