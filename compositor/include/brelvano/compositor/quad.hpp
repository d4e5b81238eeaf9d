#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "brelvano/compositor/geometry.hpp"
#include "brelvano/compositor/gpu_api.hpp"

namespace brelvano::compositor {

// One GPU instance of the quad shaders: eight 16-byte vectors, 128 bytes.
struct Quad {
  Vec4 bounds{};                  // x, y, w, h covered by the quad
  Vec4 shape{};                   // shape rect, segment (a, b) or triangle (p0, p1)
  Vec4 color0{};                  // straight linear colour
  Vec4 color1{1, 1, 1, 1};        // gradient end colour
  Vec4 uv{0, 0, 1, 1};            // texture rect, gradient line, segment radius/coverage
  Vec4 clip{-1e6f, -1e6f, 2e6f, 2e6f};
  Vec4 params{0, 0, 1, 1};        // radius, soft, opacity, dim
  std::array<std::uint32_t, 4> mode{};  // shading mode, ink layer, 0, 0
  bool operator==(const Quad&) const = default;
};
static_assert(sizeof(Quad) == 128);

inline constexpr Vec4 kNoClip{-1e6f, -1e6f, 2e6f, 2e6f};

// Shading modes of Quad::mode[0]. Any other value shades as RoundedRect.
enum QuadMode : std::uint32_t {
  kModeRoundedRect = 0,
  kModeTexture = 1,
  kModeGradient = 2,
  kModeShadow = 3,
  kModeSegment = 4,
  kModeRing = 5,
  kModePremultiplied = 6,
  kModeAtlas = 7,
  kModeTriangle = 8,
};

// The texture key of one captured window of a source: its own window (kind 0) or one
// of its related windows (kind 1, where the window id counts).
struct SourceKey {
  std::uint32_t kind = 0;
  std::uint32_t source_id = 0;
  std::uint64_t window_id = 0;

  static SourceKey own(std::uint32_t source_id) { return {0, source_id, 0}; }
  static SourceKey related(std::uint32_t source_id, std::uint64_t window_id) {
    return {1, source_id, window_id};
  }
  bool operator==(const SourceKey& o) const {
    return kind == o.kind && source_id == o.source_id && (kind != 1 || window_id == o.window_id);
  }
};

struct SourceKeyHash {
  std::size_t operator()(const SourceKey& k) const noexcept {
    std::uint64_t h = (std::uint64_t{k.kind} << 32) | k.source_id;
    if (k.kind == 1) {
      h ^= k.window_id * 0x9E3779B97F4A7C15ull;
    }
    return static_cast<std::size_t>(h * 0xBF58476D1CE4E5B9ull);
  }
};

// The texture a quad samples.
struct TextureRef {
  enum class Kind : std::uint8_t {
    None,
    Source,
    Image,
    GlyphAtlas,
    InkLayer,
    HighlightLayer,
    ComposedCanvas,
    Icon,
  };
  Kind kind = Kind::None;
  SourceKey source{};         // Source
  std::uint64_t handle = 0;   // Image, Icon

  static TextureRef none() { return {}; }
  static TextureRef of_source(SourceKey key) { return {Kind::Source, key, 0}; }
  static TextureRef image(std::uint64_t handle) { return {Kind::Image, {}, handle}; }
  static TextureRef glyph_atlas() { return {Kind::GlyphAtlas, {}, 0}; }
  static TextureRef ink_layer() { return {Kind::InkLayer, {}, 0}; }
  static TextureRef highlight_layer() { return {Kind::HighlightLayer, {}, 0}; }
  static TextureRef composed_canvas() { return {Kind::ComposedCanvas, {}, 0}; }
  static TextureRef icon(std::uint64_t handle) { return {Kind::Icon, {}, handle}; }

  bool operator==(const TextureRef& o) const {
    if (kind != o.kind) return false;
    switch (kind) {
      case Kind::Source:
        return source == o.source;
      case Kind::Image:
      case Kind::Icon:
        return handle == o.handle;
      default:
        return true;
    }
  }
};

struct DrawCommand {
  TextureRef texture{};
  Quad quad{};
  bool multiply = false;
};

// 8-bit sRGB channel to linear; alpha bytes are only divided by 255 (alpha_to_unit).
float srgb_to_linear(std::uint8_t byte);
inline float alpha_to_unit(std::uint8_t byte) { return static_cast<float>(byte) / 255.0f; }

// A colour given as u32 (red in the low byte, then green, blue, alpha) as straight linear RGBA.
Vec4 linear_rgba(std::uint32_t rgba);
// The same colour with its alpha replaced.
Vec4 linear_rgb_alpha(std::uint32_t rgba, float alpha);

// What the renderer binds for a texture reference. The canvas resolves Source and Image
// references through its source textures and theme images; 0 means "not found" and draws
// with the white dummy.
using TextureLookup = gpu::Texture (*)(const void* context, const TextureRef& ref);
// Whether the texture a reference names is opaque everywhere (every alpha byte 0xFF).
using TextureOpacity = bool (*)(const void* context, const TextureRef& ref);

// Whether what a quad may colour (its bounds, to the pixels its edges touch and two more)
// reaches into `rect`; a quad whose bounds are not numbers reaches everywhere.
bool quad_reaches(const Quad& quad, const gpu::ScissorRect& rect);

struct OccluderRect;
struct VisibleParts;

// Everything the quad drawing of one render target keeps from frame to frame: the
// instance buffer with its capacity and the CPU instance list. The programs, the sampler
// and the dummy live in the GPU-call layer.
class QuadRenderer {
 public:
  static constexpr std::uint32_t kInitialCapacity = 1024;
  // The most instances a frame may hold: what a 256 MiB buffer holds.
  static constexpr std::uint64_t kMaxInstances = (256ull << 20) / 128;

  explicit QuadRenderer(gpu::GpuApi& api, std::uint64_t max_instances = kMaxInstances,
                        std::uint64_t initial_capacity = kInitialCapacity, const char* label = "quads");
  ~QuadRenderer();
  QuadRenderer(const QuadRenderer&) = delete;
  QuadRenderer& operator=(const QuadRenderer&) = delete;

  // Fills the instance buffer and the globals for this frame: instances 0 .. n-1 are the
  // commands' quads, n .. n+m-1 the layer quads. Returns (n, m). Instances beyond the cap
  // are dropped with one warning per renderer.
  std::pair<std::uint64_t, std::uint64_t> upload_instances(std::span<const DrawCommand> quads,
                                                           std::span<const Quad> layer_quads,
                                                           std::uint32_t width,
                                                           std::uint32_t height);

  // One "quads" pass into target over commands first .. end-1, clearing first when a clear
  // colour is given. Resolves GlyphAtlas/InkLayer/HighlightLayer through the textures set
  // below and Source/Image/ComposedCanvas/Icon through the lookup; None binds the dummy.
  // With `opaque`, what opaque windows of the range hide of the quads beneath them is left
  // out, and so is the outer part of a shadow's bounds, where it draws nothing (see
  // occlusion.hpp); the pixels that remain are the same.
  // With `within` (a pass limited to that rectangle by the scissor), the commands whose
  // bounds miss it are not drawn: they could not colour a pixel of it.
  void draw_batches(gpu::Texture target, std::span<const DrawCommand> commands,
                    std::uint64_t first, std::uint64_t end, std::optional<Vec4> clear,
                    const void* lookup_context, TextureLookup lookup,
                    TextureOpacity opaque = nullptr,
                    const std::optional<gpu::ScissorRect>& within = std::nullopt);

  // The "ink-layers" pass over instances first .. first+count-1 into both layers, which it
  // clears first (within the scissor); a count of 0 only clears.
  void draw_layers(gpu::Texture ink, gpu::Texture highlight, std::uint64_t first,
                   std::uint64_t count);

  // The two half-float ink layers, made for exactly this size (raised to at least 1 px).
  void ensure_ink_layers(std::uint32_t width, std::uint32_t height);
  void release_ink_layers();
  bool has_ink_layers() const { return ink_texture != 0; }

  std::uint64_t capacity() const { return capacity_; }
  gpu::Buffer instance_buffer() const { return buffer_; }

  // Textures owned elsewhere (glyph atlas, ink layers) that named references bind.
  gpu::Texture atlas_texture = 0;
  std::uint64_t atlas_generation = 0;  // the atlas generation atlas_texture was made for
  gpu::Texture ink_texture = 0;
  gpu::Texture highlight_texture = 0;


 private:
  // Quads smaller than this (in px²) are drawn whole even when partly hidden.
  static constexpr float kMinCutArea = 16384.0f;
  gpu::Texture resolve(const TextureRef& ref, const void* ctx, TextureLookup lookup) const;
  void plan_occlusion(std::span<const DrawCommand> commands, std::uint64_t first,
                      std::uint64_t end, const void* context, TextureOpacity opaque);

  gpu::GpuApi& api_;
  gpu::Buffer buffer_ = 0;
  std::uint64_t capacity_ = 0;
  std::uint64_t uploaded_ = 0;
  std::vector<Quad> instances_;
  std::vector<std::vector<OccluderRect>> occluders_;  // per command of the range: its interior
  std::vector<VisibleParts> parts_;                   // per command of the range
  std::vector<OccluderRect> holes_;
  std::uint64_t max_instances_;
  const char* label_;
  bool warned_cap_ = false;
  gpu::TextureSize ink_size_{};
};

// The program a quad's mode needs: shapes for the signed-distance modes, the texture
// program (box filter of k.x × k.y taps, or the premultiplied sample) for modes 1 and 6,
// the atlas program for mode 7.
gpu::QuadProgram program_for(const Quad& quad, gpu::TextureSize texture_size);

}  // namespace brelvano::compositor
