/*
 * Uploads quads as GPU instances and draws them in list order with as few draw calls as possible.
 * upload_instances must come before draw_batches, because command indexes double as instance
 * indexes and its uploaded count bounds what may be drawn. draw_batches splits the list into runs
 * sharing a texture and blend, then by the program that program_for picks, leaving out quads
 * beyond a given rectangle and parts hidden under opaque quads above. The hidden parts are worked
 * out by plan_occlusion into scratch state that is rebuilt for each pass. The renderer also owns
 * the glyph atlas and the two ink layer textures, which resolve hands out without the caller's
 * lookup.
 */
#include "brelvano/compositor/quad.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "brelvano/compositor/log.hpp"
#include "brelvano/compositor/occlusion.hpp"

namespace brelvano::compositor {

// Values up to 0.04045 use the linear toe, the rest the power curve: byte 10 is 0.0392 and gives
// about 0.0030, while byte 11 is 0.0431 and already takes the curve.
float srgb_to_linear(std::uint8_t byte) {
  const float v = static_cast<float>(byte) / 255.0f;
  if (v <= 0.04045f) {
    return v / 12.92f;
  }
  return std::pow((v + 0.055f) / 1.055f, 2.4f);
}

// Red sits in the lowest byte and alpha in the highest, so 0xFF000000 is opaque black. Alpha skips
// the sRGB curve, and the colour is not multiplied by it here.
Vec4 linear_rgba(std::uint32_t rgba) {
  return {srgb_to_linear(static_cast<std::uint8_t>(rgba & 0xFF)),
          srgb_to_linear(static_cast<std::uint8_t>((rgba >> 8) & 0xFF)),
          srgb_to_linear(static_cast<std::uint8_t>((rgba >> 16) & 0xFF)),
          alpha_to_unit(static_cast<std::uint8_t>((rgba >> 24) & 0xFF))};
}

// The alpha byte packed in rgba is ignored, and the given alpha is stored as it comes, without
// clamping.
Vec4 linear_rgb_alpha(std::uint32_t rgba, float alpha) {
  Vec4 c = linear_rgba(rgba);
  c[3] = alpha;
  return c;
}

// Only the texture mode looks at texture_size. The shape modes carry their mode in the program, so
// two different shapes never share a draw, and an unknown mode is drawn as a rounded rectangle.
gpu::QuadProgram program_for(const Quad& quad, gpu::TextureSize texture_size) {
  using Kind = gpu::QuadProgram::Kind;
  switch (quad.mode[0]) {
    case kModeTexture: {
      // The box filter's tap count per axis is fixed for the whole quad, so the CPU picks
      // it and the shader's loops unroll.
      auto taps = [](float from, float to, float extent, std::uint32_t texels) {
        // One tap for every two texels a pixel spans: 1920 texels over 480 pixels is 4 per pixel,
        // so 2 taps. The floor on extent avoids dividing by zero, and fabs lets mirrored
        // coordinates count alike.
        const float duv = (to - from) / std::fmax(extent, 0.001f);
        const float tpp = std::fabs(duv) * static_cast<float>(texels);
        const float k = std::ceil(tpp * 0.5f);
        // NaN has to be replaced before the clamp, which would pass it through to an undefined
        // integer conversion.
        return static_cast<std::uint8_t>(std::clamp(std::isnan(k) ? 1.0f : k, 1.0f, 4.0f));
      };
      return {Kind::Texture, taps(quad.uv[0], quad.uv[2], quad.shape[2], texture_size.width),
              taps(quad.uv[1], quad.uv[3], quad.shape[3], texture_size.height)};
    }
    case kModePremultiplied:
      return {Kind::Premultiplied, 0, 0};
    case kModeAtlas:
      return {Kind::Atlas, 0, 0};
    case kModeGradient:
    case kModeShadow:
    case kModeSegment:
    case kModeRing:
    case kModeTriangle:
      return {Kind::Shapes, 0, 0, static_cast<std::uint8_t>(quad.mode[0])};
    default:
      return {Kind::Shapes, 0, 0, kModeRoundedRect};
  }
}

QuadRenderer::QuadRenderer(gpu::GpuApi& api, std::uint64_t max_instances, std::uint64_t initial_capacity,
                           const char* label)
    : api_(api), max_instances_(max_instances), label_(label) {
  // At least one instance, so that the buffer is never created with zero bytes.
  capacity_ = std::max<std::uint64_t>(initial_capacity, 1);
  buffer_ = api_.create_buffer(capacity_ * sizeof(Quad), label_);
}

// The atlas is destroyed here although it is filled from outside. The api is held by reference and
// must outlive the renderer.
QuadRenderer::~QuadRenderer() {
  release_ink_layers();
  api_.destroy_texture(atlas_texture);
  api_.destroy_buffer(buffer_);
}

std::pair<std::uint64_t, std::uint64_t> QuadRenderer::upload_instances(
    std::span<const DrawCommand> quads, std::span<const Quad> layer_quads, std::uint32_t width,
    std::uint32_t height) {
  instances_.clear();
  std::uint64_t n = quads.size();
  std::uint64_t m = layer_quads.size();
  // Unbounded ink could ask for more instances than any buffer holds: keep the painter's
  // quads first, then as many layer quads as fit.
  if (n + m > max_instances_) {
    if (!warned_cap_) {
      warned_cap_ = true;
      log_target(kLogCanvas)
          ->warn("canvas: {} quads exceed the limit of {}; dropping the rest", n + m,
                 max_instances_);
    }
    // The painter's quads take their share first: with a limit of 100, 90 quads and 30 layer quads
    // become 90 and 10. The returned pair tells the caller what was kept.
    n = std::min(n, max_instances_);
    m = std::min(m, max_instances_ - n);
  }
  instances_.reserve(n + m);
  for (std::uint64_t i = 0; i < n; ++i) instances_.push_back(quads[i].quad);
  // Layer quads follow directly, so the first of them is instance n, the first number returned.
  instances_.insert(instances_.end(), layer_quads.begin(), layer_quads.begin() + m);
  const std::uint64_t total = n + m;
  if (total > capacity_) {
    // Growing to a power of two (300 instances give room for 512) spares a new buffer for each
    // small increase. The old contents need no copy because everything is written again below.
    capacity_ = std::bit_ceil(std::max<std::uint64_t>(total, 1));
    api_.destroy_buffer(buffer_);
    buffer_ = api_.create_buffer(capacity_ * sizeof(Quad), label_);
  }
  if (total > 0) {
    api_.write_buffer(buffer_, 0, instances_.data(), total * sizeof(Quad));
  }
  uploaded_ = total;
  api_.write_globals(static_cast<float>(width), static_cast<float>(height));
  return {n, m};
}

gpu::Texture QuadRenderer::resolve(const TextureRef& ref, const void* ctx,
                                   TextureLookup lookup) const {
  switch (ref.kind) {
    case TextureRef::Kind::Source:
    case TextureRef::Kind::Image:
    case TextureRef::Kind::ComposedCanvas:
    case TextureRef::Kind::Icon:
      return lookup != nullptr ? lookup(ctx, ref) : 0;
    case TextureRef::Kind::GlyphAtlas:
      return atlas_texture;
    case TextureRef::Kind::InkLayer:
      return ink_texture;
    case TextureRef::Kind::HighlightLayer:
      return highlight_texture;
    default:
      return 0;
  }
}

// Errs towards true: bounds (x, y, width, height) are rounded outwards and widened by 2 pixels for
// soft edges. With x 10.5 and width 4 the span is 8 to 17, so a rectangle starting at 16 is
// reached and one starting at 17 is not.
bool quad_reaches(const Quad& quad, const gpu::ScissorRect& rect) {
  const Vec4& b = quad.bounds;
  // Comparisons with NaN are false and would drop the quad, so bounds that are not finite count as
  // reaching everywhere.
  if (!std::isfinite(b[0]) || !std::isfinite(b[1]) || !std::isfinite(b[2]) || !std::isfinite(b[3])) return true;
  const double x0 = std::floor(static_cast<double>(b[0])) - 2;
  const double y0 = std::floor(static_cast<double>(b[1])) - 2;
  const double x1 = std::ceil(static_cast<double>(b[0]) + std::fmax(static_cast<double>(b[2]), 0.0)) + 2;
  const double y1 = std::ceil(static_cast<double>(b[1]) + std::fmax(static_cast<double>(b[3]), 0.0)) + 2;
  return x0 < static_cast<double>(rect.x) + rect.w && static_cast<double>(rect.x) < x1 &&
         y0 < static_cast<double>(rect.y) + rect.h && static_cast<double>(rect.y) < y1;
}

// The range first to end indexes both commands and uploaded instances. The rectangle in within
// only skips quads and sets no clip, so the caller must clip to it beforehand, as the preview
// does.
void QuadRenderer::draw_batches(gpu::Texture target, std::span<const DrawCommand> commands,
                                std::uint64_t first, std::uint64_t end,
                                std::optional<Vec4> clear, const void* lookup_context,
                                TextureLookup lookup, TextureOpacity opaque,
                                const std::optional<gpu::ScissorRect>& within) {
  end = std::min<std::uint64_t>({end, commands.size(), uploaded_});
  // An empty range with a clear colour still opens a pass, because the target has to be cleared.
  if (first >= end && !clear) {
    return;
  }
  std::optional<std::array<float, 4>> clear_colour;
  if (clear) clear_colour = *clear;
  api_.begin_pass(target, clear_colour, "quads");
  plan_occlusion(commands, first, end, lookup_context, opaque);
  std::uint64_t i = first;
  while (i < end) {
    const DrawCommand& head = commands[i];
    std::uint64_t run_end = i + 1;
    // Only neighbours are joined; gathering equal textures from further on would change which quad
    // lies on top.
    while (run_end < end && commands[run_end].texture == head.texture &&
           commands[run_end].multiply == head.multiply) {
      ++run_end;
    }
    const gpu::Texture texture = resolve(head.texture, lookup_context, lookup);
    // Without a texture the size counts as 1 by 1, so program_for still gets a usable value.
    const gpu::TextureSize size =
        texture != 0 ? api_.texture_size(texture) : gpu::TextureSize{1, 1};
    const gpu::Blend blend = head.multiply ? gpu::Blend::Multiply : gpu::Blend::Over;
    // Within a run, quads that need another program (or other box-filter taps) draw
    // separately; painters keep like quads together, so this rarely adds a draw.
    std::uint64_t j = i;
    // An empty parts_ means plan_occlusion found nothing to cut; otherwise its entries count from
    // first, not from zero.
    auto cut = [&](std::uint64_t c) { return !parts_.empty() && parts_[c - first].cut; };
    auto misses = [&](std::uint64_t c) { return within && !quad_reaches(commands[c].quad, *within); };
    while (j < run_end) {
      if (misses(j)) {
        ++j;
        continue;
      }
      const gpu::QuadProgram program = program_for(commands[j].quad, size);
      if (cut(j)) {
        // Only what no later opaque window hides; nothing when it is hidden whole.
        for (const OccluderRect& piece : parts_[j - first].pieces) {
          // Each piece draws the same whole instance under another scissor, so its coordinates and
          // shading stay those of the uncut quad.
          api_.scissor(gpu::ScissorRect{piece.x0, piece.y0, piece.x1 - piece.x0, piece.y1 - piece.y0});
          api_.draw_quads(buffer_, program, blend, texture, j, 1);
        }
        // Without this reset the next quads would be confined to the last piece.
        api_.scissor(std::nullopt);
        ++j;
        continue;
      }
      // A draw covers consecutive instances, so a cut or skipped quad ends it: if the middle one
      // of three like quads is missed, the outer two become two draws.
      std::uint64_t k = j + 1;
      while (k < run_end && !cut(k) && !misses(k) && program_for(commands[k].quad, size) == program) ++k;
      api_.draw_quads(buffer_, program, blend, texture, j, k - j);
      j = k;
    }
    i = run_end;
  }
  api_.end_pass();
}

void QuadRenderer::plan_occlusion(std::span<const DrawCommand> commands, std::uint64_t first,
                                  std::uint64_t end, const void* context,
                                  TextureOpacity opaque) {
  parts_.clear();
  if (opaque == nullptr || first >= end) return;
  const std::size_t count = static_cast<std::size_t>(end - first);
  occluders_.resize(count);
  bool any = false;
  for (std::size_t c = 0; c < count; ++c) {
    const Quad& q = commands[first + c].quad;
    // The inner vectors are kept between passes to reuse their memory, so old rectangles must be
    // cleared out first.
    occluders_[c].clear();
    if (occludes(commands[first + c], context, opaque)) {
      occluders_[c] = opaque_interior(q);
      any = any || !occluders_[c].empty();
    }
    // Shadows draw nothing in the outer part of their bounds: leave it out as well.
    any = any || (q.mode[0] == kModeShadow && q.bounds[2] * q.bounds[3] >= kMinCutArea);
  }
  if (!any) return;
  parts_.resize(count);
  // From the top down, gathering the interiors of the windows above each quad.
  holes_.clear();
  for (std::size_t c = count; c-- > 0;) {
    const Quad& q = commands[first + c].quad;
    parts_[c] = {};
    // Small quads (text, pills, rings) are not worth the extra draws.
    if ((!holes_.empty() || q.mode[0] == kModeShadow) && q.bounds[2] * q.bounds[3] >= kMinCutArea) {
      parts_[c] = visible_parts(q, holes_);
    }
    // Added after the quad's own parts are computed, so it hides only what lies below it. Of three
    // quads, the bottom one is cut by the interiors of both others, the top one by none.
    holes_.insert(holes_.end(), occluders_[c].begin(), occluders_[c].end());
  }
}

// A change of size drops whatever was drawn in both layers.
void QuadRenderer::ensure_ink_layers(std::uint32_t width, std::uint32_t height) {
  if (ink_texture != 0 && ink_size_ == gpu::TextureSize{width, height}) {
    return;
  }
  release_ink_layers();
  const std::uint32_t w = std::max<std::uint32_t>(width, 1);
  const std::uint32_t h = std::max<std::uint32_t>(height, 1);
  ink_texture = api_.create_texture(gpu::Format::Rgba16F, w, h, "ink-layer");
  highlight_texture = api_.create_texture(gpu::Format::Rgba16F, w, h, "ink-layer");
  // Keeps the size asked for, not the one raised to 1, so a repeated request for zero width still
  // matches and creates nothing.
  ink_size_ = {width, height};
}

void QuadRenderer::release_ink_layers() {
  api_.destroy_texture(ink_texture);
  api_.destroy_texture(highlight_texture);
  // Zero handles make resolve report no layer and ensure_ink_layers create new ones.
  ink_texture = 0;
  highlight_texture = 0;
  ink_size_ = {};
}

// first and count address the instance buffer, where layer quads start after the painter's quads.
void QuadRenderer::draw_layers(gpu::Texture ink, gpu::Texture highlight, std::uint64_t first,
                               std::uint64_t count) {
  if (ink == 0 || highlight == 0) {
    return;
  }
  api_.draw_ink_layers(ink, highlight, buffer_, first, count);
}

}  // namespace brelvano::compositor
