#include "brelvano/compositor/text.hpp"

namespace brelvano::compositor {

// Text and sprites arrive with the glyph atlas; until then labels take no room and draw
// nothing, while their quads' positions are already laid out by the painter.
class GlyphAtlas {};

TextRenderer::TextRenderer() : atlas_(std::make_unique<GlyphAtlas>()) {}
TextRenderer::~TextRenderer() = default;

float TextRenderer::measure_text(std::string_view, FontWeight, float) const { return 0.0f; }

float TextRenderer::draw_text(DrawList&, std::string_view, const TextStyle&,
                              const std::optional<Rect>&, float x, float, float) {
  return x;
}

float TextRenderer::draw_text_truncated(DrawList&, std::string_view, const TextStyle&,
                                        const std::optional<Rect>&, float x, float, float,
                                        float) {
  return x;
}

void TextRenderer::draw_sprite(DrawList&, SpriteKind, std::uint32_t, float, float, float,
                               float) {}

void upload_glyph_atlas(QuadRenderer&, gpu::GpuApi&, TextRenderer&) {}

void draw_badge_mark(DrawList& list, TextRenderer& text, const Rect& rect) {
  const float u = rect.w / 24.0f;
  DrawCommand tile;
  tile.quad.bounds = {rect.x, rect.y, rect.w, rect.h};
  tile.quad.shape = tile.quad.bounds;
  tile.quad.color0 = linear_rgba(0xFF5A8E1Eu);
  tile.quad.params = {6.5f * u, 0.0f, 1.0f, 1.0f};
  list.quads.push_back(tile);
  text.draw_sprite(list, SpriteKind::Mark, 0xFFFFFFFFu, u, rect.x, rect.y, 1.0f);
  text.draw_sprite(list, SpriteKind::MarkMirrored, 0xFFFFFFFFu, u, rect.x, rect.y, 0.62f);
}

}  // namespace brelvano::compositor
