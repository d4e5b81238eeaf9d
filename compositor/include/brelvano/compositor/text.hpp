#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "brelvano/compositor/geometry.hpp"
#include "brelvano/compositor/scene.hpp"

namespace brelvano::compositor {

enum class FontWeight : std::uint8_t { Medium = 0, SemiBold = 1 };

struct TextStyle {
  float size = 13.0f;
  std::uint32_t color = 0xFFFFFFFFu;  // 8-bit sRGB, red in the low byte
  FontWeight font = FontWeight::Medium;
};

enum class SpriteKind : std::uint8_t { PointerShadow, PointerOutline, PointerFill, Mark, MarkMirrored };

class GlyphAtlas;

// Single-line labels in the two embedded Inter faces and the pointer and mark sprites, as
// atlas-mask quads over one shared coverage texture. Owned by one drawing thread.
class TextRenderer {
 public:
  TextRenderer();
  ~TextRenderer();
  TextRenderer(const TextRenderer&) = delete;
  TextRenderer& operator=(const TextRenderer&) = delete;

  float measure_text(std::string_view text, FontWeight font, float size) const;
  // Appends one quad per visible glyph; returns the pen x after the run.
  float draw_text(DrawList& list, std::string_view text, const TextStyle& style,
                  const std::optional<Rect>& clip, float x, float baseline, float opacity);
  // As draw_text, but a run wider than max_width becomes its longest fitting prefix and "…".
  float draw_text_truncated(DrawList& list, std::string_view text, const TextStyle& style,
                            const std::optional<Rect>& clip, float x, float baseline,
                            float max_width, float opacity);
  void draw_sprite(DrawList& list, SpriteKind kind, std::uint32_t color, float scale, float x,
                   float y, float opacity);
  float cap_height_ratio(FontWeight font) const { return cap_height_[static_cast<int>(font)]; }

  // Set when the atlas was cleared while painting: the frame must be painted again.
  bool atlas_reset = false;

  GlyphAtlas& atlas() { return *atlas_; }

 private:
  std::array<float, 2> cap_height_{0.727f, 0.727f};
  std::unique_ptr<GlyphAtlas> atlas_;
};

// Brings the renderer's atlas texture up to date: a new texture after growth, else the
// rows changed since the last upload.
void upload_glyph_atlas(QuadRenderer& renderer, gpu::GpuApi& api, TextRenderer& text);

// The product-mark tile of the badge and the holding card.
void draw_badge_mark(DrawList& list, TextRenderer& text, const Rect& rect);

}  // namespace brelvano::compositor
