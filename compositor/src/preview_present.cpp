// How the preview's picture reaches its surface: drawn whole into the kept target and
// presented, or, when only the canvas under it changed, drawn and shown only where that
// change reaches.

#include <algorithm>
#include <cstring>
#include <utility>

#include "brelvano/compositor/preview.hpp"

namespace brelvano::compositor {
namespace {

gpu::Texture preview_lookup(const void* self, const TextureRef& ref) {
  const auto* out = static_cast<const std::pair<gpu::Texture, const PreviewIcons*>*>(self);
  if (ref.kind == TextureRef::Kind::ComposedCanvas) return out->first;
  if (ref.kind == TextureRef::Kind::Icon) {
    auto it = out->second->find(ref.handle);
    return it != out->second->end() ? it->second : 0;
  }
  return 0;
}

// Whether two lists colour every pixel alike given the same textures: the same quads, byte
// for byte, binding the same references the same way.
bool same_quads(std::span<const DrawCommand> a, std::span<const DrawCommand> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i].texture == b[i].texture) || a[i].multiply != b[i].multiply ||
        std::memcmp(&a[i].quad, &b[i].quad, sizeof(Quad)) != 0) {
      return false;
    }
  }
  return true;
}

// Whether the canvas is sampled only by the picture (the first quad): a changed part of the
// canvas then shows only in the preview pixels over it, not also in, say, an arrange ghost.
bool canvas_only_in_picture(std::span<const DrawCommand> quads) {
  return std::none_of(quads.begin() + std::min<std::size_t>(1, quads.size()), quads.end(), [](const DrawCommand& c) {
    return c.texture.kind == TextureRef::Kind::ComposedCanvas;
  });
}

}  // namespace

Result<> PreviewOutput::render(const GpuContext*, gpu::GpuApi& api, gpu::Texture canvas, std::uint32_t width,
                               std::uint32_t height) {
  affinity_.check("preview output");
  const std::optional<CanvasChange> change = std::exchange(change_, std::nullopt);
  const std::optional<Shown> shown = std::exchange(shown_, std::nullopt);
  if (!surface_.held) return {};
  surface_.held = false;
  // On GL the held image is the context's current surface, and a surface presented since
  // the hold (the Presenter's, in the same frame) has let go of it: drawing now would go to
  // no framebuffer at all. The surface is taken again for the drawing below.
  const SurfaceStatus again = owned_surface_->acquire().status;
  if (again != SurfaceStatus::Success && again != SurfaceStatus::Suboptimal) {
    ++surface_.not_acquired;
    return {};
  }
  if (api_ == nullptr) adopt(api, nullptr);
  const std::uint32_t W = std::max<std::uint32_t>(surface_.config.width, 1);
  const std::uint32_t H = std::max<std::uint32_t>(surface_.config.height, 1);
  text_.atlas_reset = false;
  text_.atlas_grown = false;
  paint();
  const bool atlas_changed = text_.atlas_reset || text_.atlas_grown;
  if (atlas_changed) {
    // Quads painted before point at freed atlas areas or carry the old side's coordinates.
    text_.atlas_reset = false;
    text_.atlas_grown = false;
    paint();
  }
  upload_glyph_atlas(*renderer_, api, text_);
  const std::uint64_t n = renderer_->upload_instances(list_.quads, {}, W, H).first;
  bool target_kept = true;
  if (target_ == 0 || target_size_ != gpu::TextureSize{W, H}) {
    api.destroy_texture(target_);
    target_ = api.create_texture(gpu::Format::Rgba8Srgb, W, H, "preview-frame");
    target_size_ = {W, H};
    target_kept = false;
  }
  const Vec4 clear = transparent_ ? Vec4{0, 0, 0, 0} : linear_rgba(frame_.backdrop | 0xFF000000u);
  const std::pair<gpu::Texture, const PreviewIcons*> lookup{canvas, &icons_};
  // Read after the acquire, as the Presenter's target reads them: a window resized or
  // exposed since the last present is seen here.
  const std::optional<gpu::TextureSize> image = owned_surface_->kept_image_size();
  const std::optional<std::uint64_t> exposures = owned_surface_->exposures();
  Shown now{change ? change->serial : 0, canvas, {width, height}, {W, H}, image.value_or(gpu::TextureSize{}),
            exposures, icon_changes_, renderer_->atlas_generation, clear, true};
  // The surface shows the last draw's picture, and this one differs from it only where the
  // canvas changed: the same sizes, the same quads over the same textures, nothing asked for
  // the window again and no canvas draw missed since.
  const bool current = shown && shown->settled && target_kept && !atlas_changed && change && change->rects &&
                       image && exposures && change->previous == shown->serial && shown->canvas == now.canvas &&
                       shown->canvas_size == now.canvas_size && shown->size == now.size &&
                       shown->image == now.image && shown->exposures == now.exposures &&
                       shown->icon_changes == now.icon_changes && shown->atlas_generation == now.atlas_generation &&
                       shown->clear == now.clear && canvas_only_in_picture(list_.quads) &&
                       same_quads(list_.quads, shown_list_);
  bool partial = false;
  bool swapped = false;
  if (current) {
    // Each changed canvas rectangle covers the preview pixels whose box filter samples reach
    // into it; everywhere else the target already holds this picture. Each of those is
    // cleared and drawn as a whole draw clears and draws it.
    const auto rects = surface_rects(*change->rects, width, height,
                                     gpu::Viewport{content_.x, content_.y, content_.w, content_.h}, W, H);
    for (const gpu::ScissorRect& r : rects) {
      api.clip(r);
      renderer_->draw_batches(target_, list_.quads, 0, n, clear, &lookup, &preview_lookup, nullptr, r);
    }
    api.clip(std::nullopt);
    if (rects.empty()) {
      // Nothing the preview shows changed: the surface shows this frame already.
      shown_list_.assign(list_.quads.begin(), list_.quads.end());
      now.in_image = shown->in_image;
      now.settled = true;
      shown_ = now;
      return {};
    }
    if (owned_surface_->can_put() && put_rects(api, rects)) {
      partial = true;
      now.in_image = false;
      put_since_swap_ = true;
      last_image_ = image;
    } else if (shown->in_image) {
      api.blit_rects(target_, W, H, gpu::Viewport{0, 0, static_cast<float>(W), static_cast<float>(H)},
                     !owned_surface_->encodes_srgb(), rects);
      partial = true;
      swapped = true;
    }
  } else {
    renderer_->draw_batches(target_, list_.quads, 0, n, clear, &lookup, &preview_lookup);
  }
  const auto blit_all = [&] {
    api.blit(target_, W, H, gpu::Viewport{0, 0, static_cast<float>(W), static_cast<float>(H)},
             !owned_surface_->encodes_srgb());
  };
  if (!partial) {
    blit_all();
    swapped = true;
  }
  bool sized = true;
  if (swapped) {
    api.flush();
    owned_surface_->present();
    // The software rasteriser looks at the window's size at the first draw after a swap:
    // when puts came after the last one, this draw went into buffers of the window's old
    // size. Drawn once more, into buffers of the new (as the Presenter's target does).
    sized = !put_since_swap_ || !last_image_ || last_image_ == image;
    put_since_swap_ = false;
    last_image_ = image;
    if (!sized && owned_surface_->acquire().status == SurfaceStatus::Success) {
      blit_all();
      api.flush();
      owned_surface_->present();
      sized = owned_surface_->kept_image_size() == image;
    }
  }
  ++presented_;
  if (partial) ++partial_presents_;
  shown_list_.assign(list_.quads.begin(), list_.quads.end());
  // A whole picture presented into a view just placed, resized or exposed does not always
  // reach all of the window (seen with the software rasteriser when the view had just been
  // given its size): it counts only once the draw before it was at the same sizes and
  // exposures, so the first one is drawn whole once more.
  now.settled = partial || (shown && shown->size == now.size && shown->image == now.image &&
                            shown->exposures == now.exposures);
  if (change && image && sized) shown_ = now;
  return {};
}

bool PreviewOutput::put_rects(gpu::GpuApi& api, const std::vector<gpu::ScissorRect>& rects) {
  return owned_surface_->put(rects, [&](const gpu::ScissorRect& rect, std::uint8_t* out, std::size_t stride) {
    return api.read_texture_bgra(target_, rect, out, stride);
  });
}

}  // namespace brelvano::compositor
