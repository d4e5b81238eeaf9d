/*
 * Checks that text and sprites are measured, cached and turned into atlas quads consistently.
 * TextRenderer places glyphs in a GlyphAtlas and appends quads to a DrawList, and
 * upload_glyph_atlas then copies what changed to a texture that FakeGpu records. Many expected
 * widths come from the renderer's own measure_text, so those tests check agreement between
 * measuring and drawing, not fixed numbers.
 */
#include <gtest/gtest.h>

#include "brelvano/compositor/text.hpp"
#include "support/fake_gpu.hpp"

namespace brelvano::compositor {
namespace {

// The renderer is built anew for each test, so the glyph counts start from an empty cache.
class TextTest : public ::testing::Test {
 protected:
  TextRenderer text;
  DrawList list;
  TextStyle style{13.0f, 0xFFFFFFFFu, FontWeight::Medium};
};

TEST_F(TextTest, SizesQuantiseToQuarterPixels) {
  struct Case {
    float size;
    std::uint16_t q;
  };
  // The result is the size in quarters, rounded: 13.1 * 4 = 52.4 gives 52 and 13.13 * 4 = 52.52
  // gives 53. It is held between 4 and 16000, that is sizes 1 to 4000, so 5000 and -3 are
  // accepted.
  for (auto c : {Case{0.5f, 4}, Case{13.1f, 52}, Case{13.13f, 53}, Case{5000.0f, 16000},
                 Case{-3.0f, 4}}) {
    EXPECT_EQ(quantise_text_size(c.size), c.q) << c.size;
  }
}

TEST_F(TextTest, CapHeightComesFromTheEmbeddedFace) {
  // Debian's Inter: H is 2048 units high in a 2816-unit em.
  EXPECT_NEAR(text.cap_height_ratio(FontWeight::Medium), 2048.0f / 2816.0f, 1e-4f);
  EXPECT_NEAR(text.cap_height_ratio(FontWeight::SemiBold), 2048.0f / 2816.0f, 1e-4f);
  EXPECT_EQ(text.units_per_em(FontWeight::Medium), 2816.0f);
}

TEST_F(TextTest, DrawingAdvancesExactlyAsMeasuring) {
  const float w = text.measure_text("Brelvano Studio", FontWeight::Medium, 13.0f);
  EXPECT_GT(w, 50.0f);
  const float end = text.draw_text(list, "Brelvano Studio", style, std::nullopt, 10.3f, 20, 1);
  EXPECT_FLOAT_EQ(end, 10.3f + w);
  EXPECT_EQ(list.quads.size(), 14u) << "one quad per visible glyph; the space has none";
  for (const auto& q : list.quads) {
    EXPECT_EQ(q.texture.kind, TextureRef::Kind::GlyphAtlas);
    EXPECT_EQ(q.quad.mode[0], kModeAtlas);
  }
  // No 'kern' table: AV is the sum of its advances.
  EXPECT_FLOAT_EQ(text.measure_text("AV", FontWeight::SemiBold, 20),
                  text.measure_text("A", FontWeight::SemiBold, 20) +
                      text.measure_text("V", FontWeight::SemiBold, 20));
}

TEST_F(TextTest, EmptyTextAndSpaces) {
  EXPECT_EQ(text.measure_text("", FontWeight::Medium, 13), 0.0f);
  EXPECT_EQ(text.draw_text(list, "", style, std::nullopt, 7, 10, 1), 7.0f);
  const float after = text.draw_text(list, " ", style, std::nullopt, 7, 10, 1);
  EXPECT_GT(after, 7.0f);
  EXPECT_TRUE(list.quads.empty());
}

TEST_F(TextTest, PenPhasesMakeSeparateCacheEntries) {
  // A cache entry depends on the fractional part of the pen's x, not on the whole pixel: 30.05
  // shares the entry made at 10.0.
  for (float x : {10.0f, 10.3f, 10.6f}) text.draw_text(list, "o", style, std::nullopt, x, 20, 1);
  EXPECT_EQ(text.glyph_cache_size(), 3u);
  text.draw_text(list, "o", style, std::nullopt, 30.05f, 20, 1);  // phase 0 again
  EXPECT_EQ(text.glyph_cache_size(), 3u);
}

TEST_F(TextTest, Truncation) {
  const float full = text.measure_text("Hello world", FontWeight::Medium, 13);
  const float ellipsis = text.measure_text("…", FontWeight::Medium, 13);
  const float hello = text.measure_text("Hello", FontWeight::Medium, 13);
  const float hello_space = text.measure_text("Hello ", FontWeight::Medium, 13);
  const float hello_w = text.measure_text("Hello w", FontWeight::Medium, 13);
  // Fits exactly: drawn whole.
  EXPECT_FLOAT_EQ(text.draw_text_truncated(list, "Hello world", style, std::nullopt, 0, 20, full, 1), full);
  // "Hello " fits with "…", "Hello w" does not: the space is trimmed.
  const float room = (hello_space + ellipsis + hello_w + ellipsis) / 2;
  // The room lies halfway between the two widths, so it suits one and not the other whatever the
  // font's exact advances are.
  ASSERT_LT(hello_space + ellipsis, room);
  EXPECT_FLOAT_EQ(text.draw_text_truncated(list, "Hello world", style, std::nullopt, 0, 20, room, 1),
                  hello + ellipsis);
  // Narrower than the first letter and "…": the ellipsis alone.
  EXPECT_FLOAT_EQ(text.draw_text_truncated(list, "Hello world", style, std::nullopt, 0, 20, 2, 1),
                  ellipsis);
}

TEST(GlyphAtlasTest, ShelvesFitTheirBand) {
  GlyphAtlas atlas;
  auto first = atlas.allocate(10, 10);  // opens a shelf of height 11
  ASSERT_TRUE(first);
  // A lower box may share the shelf down to a limit: 5 still does, while 4 opens the next one at y
  // 11.
  for (std::uint32_t h : {5u, 9u, 10u}) {
    auto r = atlas.allocate(10, h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->y, 0u) << h;
  }
  auto small = atlas.allocate(10, 4);  // 11 > 4 + 2 + 3: a new shelf
  ASSERT_TRUE(small);
  EXPECT_EQ(small->y, 11u);
  EXPECT_EQ(atlas.shelves.size(), 2u);
  // Two shelves of equal height: the earlier one wins.
  GlyphAtlas two;
  two.shelves = {{0, 11, 0}, {11, 11, 0}};
  // This must match the hand-made shelves, which end at 11 + 11 = 22.
  two.next_shelf_y = 22;
  EXPECT_EQ(two.allocate(4, 8)->y, 0u);
  // A box as wide as the atlas's starting side is refused, even though the second shelf is empty.
  EXPECT_FALSE(two.allocate(1024, 8));
}

TEST(GlyphAtlasTest, GrowsThenResetsWhenFull) {
  TextRenderer text;
  DrawList list;
  TextStyle style{200.0f, 0xFFFFFFFFu, FontWeight::SemiBold};
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  float size = 40.0f;
  std::vector<std::uint32_t> sides;
  // Each new size adds fresh glyphs for all 62 characters, so the atlas fills, doubles twice and
  // is then reset. The size limit ends the loop if no reset happens.
  while (!text.atlas_reset && size < 4000.0f) {
    style.size = size;
    text.draw_text(list, alphabet, style, std::nullopt, 0, 300, 1);
    if (sides.empty() || sides.back() != text.atlas().side) sides.push_back(text.atlas().side);
    size += 15.0f;
  }
  ASSERT_TRUE(text.atlas_reset);
  EXPECT_EQ(sides, (std::vector<std::uint32_t>{1024, 2048, 4096}));
  EXPECT_EQ(text.atlas().generation, 2u) << "a reset keeps the generation";
  EXPECT_TRUE(text.atlas_grown);
}

TEST(GlyphAtlasTest, UploadsWholeTextureAfterGrowthElseDirtyRows) {
  testing::FakeGpu fake;
  QuadRenderer renderer(fake);
  TextRenderer text;
  DrawList list;
  upload_glyph_atlas(renderer, fake, text);
  const gpu::Texture first = renderer.atlas_texture;
  EXPECT_EQ(fake.textures.at(first).width, 1024u);
  EXPECT_EQ(fake.textures.at(first).label, "glyph-atlas");
  text.draw_text(list, "x", {13, 0xFFFFFFFFu, FontWeight::Medium}, std::nullopt, 0, 20, 1);
  upload_glyph_atlas(renderer, fake, text);
  EXPECT_EQ(renderer.atlas_texture, first);
  // The first upload was one write, and the new glyph's rows are the second.
  EXPECT_EQ(fake.textures.at(first).writes, 2);
  EXPECT_LT(fake.last_direct_write.size(), 1024u * 40u) << "only the glyph's rows";
  upload_glyph_atlas(renderer, fake, text);
  EXPECT_EQ(fake.textures.at(first).writes, 2) << "nothing dirty, nothing sent";
  // Growing alone, without a new glyph, is enough to need another texture.
  text.atlas().grow();
  upload_glyph_atlas(renderer, fake, text);
  EXPECT_NE(renderer.atlas_texture, first);
  EXPECT_EQ(fake.texture_size(renderer.atlas_texture).width, 2048u);
}

TEST(SpriteTest, ScalesQuantiseToEighths) {
  TextRenderer text;
  DrawList list;
  // In eighths, 1.0 and 1.06 both round to 8 (1.06 is 8.48), while 1.07 is 8.56 and rounds to 9, a
  // second bitmap.
  text.draw_sprite(list, SpriteKind::PointerFill, 0xFF000000u, 1.0f, 50, 50, 1);
  text.draw_sprite(list, SpriteKind::PointerFill, 0xFF000000u, 1.06f, 50, 50, 1);
  EXPECT_EQ(text.sprite_cache_size(), 1u);
  text.draw_sprite(list, SpriteKind::PointerFill, 0xFF000000u, 1.07f, 50, 50, 1);
  EXPECT_EQ(text.sprite_cache_size(), 2u);
  DrawList tiny;
  text.draw_sprite(tiny, SpriteKind::Mark, 0xFFFFFFFFu, 0.1f, 0, 0, 1);
  ASSERT_EQ(tiny.quads.size(), 1u);
  EXPECT_EQ(tiny.quads[0].quad.bounds[2], 6.0f) << "drawn at 0.25: ceil(24 × 0.25)";
  // The pointer's tip lands on (x, y): the bitmap's origin is its padding.
  const Quad& fill = list.quads[0].quad;
  // At scale 1 this is ceil(6.55) = 7, so the quad starts at x 43.
  const float pad = std::ceil(2 * 1.6f + 1.35f + 2);
  EXPECT_FLOAT_EQ(fill.bounds[0], 50 - pad);
  EXPECT_FLOAT_EQ(fill.color0[3], 1.0f);
}

}  // namespace
}  // namespace brelvano::compositor
