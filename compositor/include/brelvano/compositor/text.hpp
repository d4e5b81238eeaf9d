#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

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

struct AtlasRect {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
};

// Coverage bitmaps packed on shelves, growing 1024 → 2048 → 4096 a side and cleared when
// full. Rows changed since the last upload are tracked.
class GlyphAtlas {
 public:
  static constexpr std::uint32_t kInitialSide = 1024;
  static constexpr std::uint32_t kMaxSide = 4096;

  struct Shelf {
    std::uint32_t y = 0;
    std::uint32_t height = 0;
    std::uint32_t next_x = 0;
  };

  GlyphAtlas();
  // A place for a w × h bitmap (padded by one pixel right and below), or none.
  std::optional<AtlasRect> allocate(std::uint32_t w, std::uint32_t h);
  // Doubles the side, keeping the content and the shelves.
  void grow();
  // Empties everything; the side and generation stay.
  void clear();
  void write(const AtlasRect& rect, const std::uint8_t* bytes);
  void mark_dirty(std::uint32_t first, std::uint32_t end);

  std::vector<std::uint8_t> pixels;
  std::vector<Shelf> shelves;
  std::uint64_t generation = 0;
  bool dirty = true;
  std::uint32_t dirty_first = 0;
  std::uint32_t dirty_end = kInitialSide;
  std::uint32_t side = kInitialSide;
  std::uint32_t next_shelf_y = 0;
};

class FontFace;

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
  float units_per_em(FontWeight font) const;

  // Set when the atlas was cleared while painting: quads painted before point at freed
  // atlas areas, so the frame must be painted again.
  bool atlas_reset = false;
  // Set when the atlas grew while painting: quads painted before carry coordinates for the
  // old side, so the frame must be painted again as after a reset.
  bool atlas_grown = false;

  GlyphAtlas& atlas() { return atlas_; }
  std::size_t glyph_cache_size() const { return glyphs_.size(); }
  std::size_t sprite_cache_size() const { return sprites_.size(); }

 private:
  struct GlyphEntry {
    bool has_bitmap = false;
    AtlasRect rect;
    std::int32_t offset_x = 0;
    std::int32_t offset_y = 0;
  };
  struct SpriteEntry {
    AtlasRect rect;
    float origin_x = 0;
    float origin_y = 0;
  };
  std::optional<AtlasRect> place(std::uint32_t w, std::uint32_t h);
  const GlyphEntry& glyph(FontWeight font, std::uint32_t glyph_id, std::uint16_t size_q,
                          std::uint8_t phase);

  std::array<std::unique_ptr<FontFace>, 2> faces_;
  GlyphAtlas atlas_;
  std::unordered_map<std::uint64_t, GlyphEntry> glyphs_;
  std::unordered_map<std::uint32_t, SpriteEntry> sprites_;
  std::array<float, 2> cap_height_{0.727f, 0.727f};
  bool warned_full_ = false;
};

// Brings the renderer's atlas texture up to date: a new texture after growth, else the
// rows changed since the last upload.
void upload_glyph_atlas(QuadRenderer& renderer, gpu::GpuApi& api, TextRenderer& text);

// The product-mark tile of the badge and the holding card.
void draw_badge_mark(DrawList& list, TextRenderer& text, const Rect& rect);

// The quarter-pixel size a text size is drawn at (the glyph key's size).
std::uint16_t quantise_text_size(float size);

}  // namespace brelvano::compositor
