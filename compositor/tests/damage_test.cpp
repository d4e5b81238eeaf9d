// What part of the canvas a change of its draw list asks to redraw.

#include <gtest/gtest.h>

#include "brelvano/compositor/canvas.hpp"
#include "brelvano/compositor/damage.hpp"
#include "support/fake_gpu.hpp"
#include "support/scenes.hpp"

namespace brelvano::compositor {
namespace {

constexpr std::uint32_t kW = 960;
constexpr std::uint32_t kH = 540;

// What a change redraws: a new frame redraws the window with its shadow and not the rest;
// a new frame beneath a blur redraws the whole blurred region too.
TEST(CanvasDamage, ANewFrameRedrawsItsWindowAndTheBlurItTouches) {
  CanvasPicture before;
  before.width = kW;
  before.height = kH;
  DrawCommand background;
  background.quad.bounds = {0, 0, kW, kH};
  DrawCommand window;
  window.texture = TextureRef::of_source(SourceKey::own(1));
  window.quad.bounds = {100, 100, 200, 100};
  DrawCommand other;
  other.texture = TextureRef::of_source(SourceKey::own(2));
  other.quad.bounds = {600, 100, 200, 100};
  before.list.quads = {background, window, other};
  before.versions = {0, 1, 2};
  CanvasPicture after = before;
  after.versions = {0, 3, 2};
  auto damage = canvas_damage(before, after);
  ASSERT_TRUE(damage);
  ASSERT_EQ(damage->size(), 1u);
  EXPECT_EQ((*damage)[0], (PixelRect{98, 98, 302, 202}));

  // A blur over part of the other window, run after every quad: a frame of that window
  // redraws its whole region, which reaches beyond the window.
  BlurJob job;
  job.index = 3;
  job.rect = {650, 50, 300, 100};
  job.clip = {0, 0, kW, kH};
  before.list.blur_jobs = {job};
  after.list.blur_jobs = {job};
  after.versions = {0, 1, 3};
  damage = canvas_damage(before, after);
  ASSERT_TRUE(damage);
  ASSERT_EQ(damage->size(), 1u);
  EXPECT_EQ((*damage)[0], (PixelRect{598, 48, 952, 202}));

  // Both windows: two rectangles; the whole background: everything.
  after.versions = {0, 4, 5};
  damage = canvas_damage(before, after);
  ASSERT_TRUE(damage);
  EXPECT_EQ(damage->size(), 2u);
  after.list.quads[0].quad.color0 = {1, 0, 0, 1};
  EXPECT_FALSE(canvas_damage(before, after).has_value());
}

// A window's picture: a textured quad over `rect`, its texture's whole rectangle.
DrawCommand window_quad(std::uint32_t id, Rect rect) {
  DrawCommand c;
  c.texture = TextureRef::of_source(SourceKey::own(id));
  c.quad.bounds = c.quad.shape = {rect.x, rect.y, rect.w, rect.h};
  c.quad.mode[0] = kModeTexture;
  return c;
}

// Two pictures of a background and windows, the second after new frames of some of them,
// whose textures (of `tex_w` × `tex_h`) say they changed at `rects` (none: not known).
struct TwoPictures {
  CanvasPicture before, after;
};
TwoPictures pictures_of(std::vector<Rect> windows, std::uint32_t tex_w, std::uint32_t tex_h,
                        std::vector<std::optional<std::vector<TexelRect>>> rects) {
  TwoPictures p;
  p.before.width = kW;
  p.before.height = kH;
  DrawCommand background;
  background.quad.bounds = {0, 0, kW, kH};
  p.before.list.quads = {background};
  p.before.versions = {0};
  for (std::size_t i = 0; i < windows.size(); ++i) {
    p.before.list.quads.push_back(window_quad(static_cast<std::uint32_t>(i + 1), windows[i]));
    p.before.versions.push_back(10 + i);
  }
  p.after = p.before;
  for (std::size_t i = 0; i < rects.size(); ++i) p.after.versions[i + 1] = 20 + i;
  p.after.texture_changes = [=](const TextureRef& ref, std::uint64_t from,
                                std::uint64_t to) -> std::optional<TextureChange> {
    const std::size_t i = ref.source.source_id - 1;
    if (i >= rects.size() || from != 10 + i || to != 20 + i || !rects[i]) return std::nullopt;
    return TextureChange{tex_w, tex_h, *rects[i]};
  };
  return p;
}

// A few changed texels of a window drawn at half their size: only the canvas pixels they
// reach through the placement (with the box filter's and the linear samples' reach, rounded
// out to whole pixels), not the window; what cannot be mapped redraws the whole window.
TEST(CanvasDamage, ChangedTexelsRedrawOnlyWhereThePlacementPutsThem) {
  // A 400 × 200 texture in a 200 × 100 window at (100, 100): texels (40, 20) to (48, 24) are
  // pixels (120, 110) to (124, 112); each pixel's samples reach a texel and a half beyond.
  auto p = pictures_of({{100, 100, 200, 100}}, 400, 200, {std::vector<TexelRect>{{40, 20, 8, 4}}});
  auto damage = canvas_damage(p.before, p.after);
  ASSERT_TRUE(damage);
  ASSERT_EQ(damage->size(), 1u);
  EXPECT_EQ((*damage)[0], (PixelRect{119, 109, 125, 113}));

  // Magnified eight times (the upper half of a 25 × 25 texture): texel (10, 10) is pixels
  // (180, 180) to (188, 188); linear samples read it from half a texel (4 pixels) beyond.
  p = pictures_of({{100, 100, 200, 100}}, 25, 25, {std::vector<TexelRect>{{10, 10, 1, 1}}});
  p.before.list.quads[1].quad.uv = p.after.list.quads[1].quad.uv = {0, 0, 1, 0.5f};
  damage = canvas_damage(p.before, p.after);
  ASSERT_TRUE(damage);
  ASSERT_EQ(damage->size(), 1u);
  EXPECT_EQ((*damage)[0], (PixelRect{175, 175, 193, 193}));

  // A texel on the texture's edge: clamping repeats it outward, to the window's edge.
  p = pictures_of({{100, 100, 200, 100}}, 400, 200, {std::vector<TexelRect>{{0, 0, 2, 2}}});
  damage = canvas_damage(p.before, p.after);
  ASSERT_TRUE(damage);
  ASSERT_EQ(damage->size(), 1u);
  EXPECT_EQ((*damage)[0], (PixelRect{98, 98, 102, 102}));

  struct Case {
    const char* what;
    std::function<void(TwoPictures&)> change;
  };
  const Case whole[] = {
      {"the texture does not know", [](TwoPictures& t) { t.after.texture_changes = nullptr; }},
      {"its change is not known",
       [](TwoPictures& t) { t.after.versions[1] = 30; }},
      {"not a textured quad", [](TwoPictures& t) {
         t.before.list.quads[1].quad.mode[0] = t.after.list.quads[1].quad.mode[0] = kModePremultiplied;
       }},
      {"a texture rectangle of no width", [](TwoPictures& t) {
         t.before.list.quads[1].quad.uv = t.after.list.quads[1].quad.uv = {0.5f, 0, 0.5f, 1};
       }},
      {"the window moved too", [](TwoPictures& t) { t.after.list.quads[1].quad.bounds[0] += 1; }},
  };
  for (const Case& c : whole) {
    p = pictures_of({{100, 100, 200, 100}}, 400, 200, {std::vector<TexelRect>{{40, 20, 8, 4}}});
    c.change(p);
    damage = canvas_damage(p.before, p.after);
    ASSERT_TRUE(damage) << c.what;
    ASSERT_EQ(damage->size(), 1u) << c.what;
    EXPECT_EQ((*damage)[0].x0, 98) << c.what;
    EXPECT_EQ((*damage)[0].y0, 98) << c.what;
    EXPECT_GE((*damage)[0].x1, 302) << c.what;
    EXPECT_EQ((*damage)[0].y1, 202) << c.what;
  }

  // An unchanged texture (its versions equal) draws nothing new.
  p = pictures_of({{100, 100, 200, 100}}, 400, 200, {std::vector<TexelRect>{}});
  damage = canvas_damage(p.before, p.after);
  ASSERT_TRUE(damage);
  EXPECT_TRUE(damage->empty());
}

// Changes at the facing edges of two windows side by side: one pass across both, which
// holds both windows' parts and the gap between them.
TEST(CanvasDamage, ChangesOnBothSidesOfTwoCellsRedrawAsOnePassAcrossThem) {
  auto p = pictures_of({{100, 100, 200, 100}, {310, 100, 200, 100}}, 200, 100,
                       {std::vector<TexelRect>{{195, 40, 5, 5}}, std::vector<TexelRect>{{0, 42, 3, 2}}});
  const auto damage = canvas_damage(p.before, p.after);
  ASSERT_TRUE(damage);
  ASSERT_EQ(damage->size(), 1u);
  const PixelRect r = (*damage)[0];
  EXPECT_LE(r.x0, 295);
  EXPECT_GE(r.x1, 313);
  EXPECT_LT(r.x0, 300) << "reaches into the first window";
  EXPECT_GT(r.x1, 310) << "and into the second";
  EXPECT_LE(r.y0, 140);
  EXPECT_GE(r.y1, 145);
  EXPECT_LT(r.area(), 40 * 20);
}

// Redrawing parts pays while its passes and pixels cost less than one full redraw: far
// past half the canvas in one rectangle, but not the whole canvas, nor many passes of
// little each; a blur a rectangle touches costs its whole region again.
TEST(CanvasDamage, PartsAreRedrawnWhileTheyCostLessThanTheWhole) {
  const std::int64_t all = std::int64_t{kW} * kH;
  struct Case {
    const char* what;
    std::vector<PixelRect> rects;
    std::vector<PixelRect> blurs;
    bool pays;
  };
  const Case cases[] = {
      {"nothing", {}, {}, true},
      {"a few pixels", {{10, 10, 30, 20}}, {}, true},
      {"70% in one", {{0, 0, static_cast<std::int32_t>(kW * 7 / 10), static_cast<std::int32_t>(kH)}}, {}, true},
      {"all of it", {{0, 0, static_cast<std::int32_t>(kW), static_cast<std::int32_t>(kH)}}, {}, false},
      {"99% in six passes",
       {{0, 0, 160, 540}, {160, 0, 320, 540}, {320, 0, 480, 540}, {480, 0, 640, 540}, {640, 0, 800, 540},
        {800, 0, 955, 540}},
       {},
       false},
      {"a small part of a large blur", {{10, 10, 30, 20}}, {{0, 0, 900, 500}}, true},
      {"six small parts of a large blur",
       {{10, 10, 30, 20}, {100, 10, 120, 20}, {200, 10, 220, 20}, {300, 10, 320, 20}, {400, 10, 420, 20},
        {500, 10, 520, 20}},
       {{0, 0, 900, 500}},
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(partial_redraw_pays(c.rects, c.blurs, kW, kH), c.pays) << c.what << " of " << all;
  }

  // The canvas damage follows it: a window over 60% of the canvas redraws alone.
  auto p = pictures_of({{0, 0, 600, 500}}, 4, 4, {std::nullopt});
  const auto damage = canvas_damage(p.before, p.after);
  ASSERT_TRUE(damage);
  ASSERT_EQ(damage->size(), 1u);
  EXPECT_EQ((*damage)[0], (PixelRect{0, 0, 602, 502}));
}

// A texture's versions: the texels each frame changed, chained back as far as they are
// kept; a frame changed everywhere, a new texture or a version older than those kept is
// not known.
TEST(CanvasDamage, ATextureTellsWhatChangedSinceAnEarlierVersion) {
  testing::FakeGpu fake;
  SourceTextures textures(fake);
  const SourceKey key = SourceKey::own(1);
  const std::vector<std::uint8_t> px(8 * 8 * 4, 255);
  const auto upload = [&](TexelDamage damage, std::uint32_t side = 8) {
    FrameView frame{side, side, side * 4, {px.data(), std::size_t{side} * side * 4}, {}, std::move(damage)};
    ASSERT_TRUE(textures.upload(key, frame));
  };
  upload(std::vector<TexelRect>{{0, 0, 1, 1}});  // the first: a new texture
  const std::uint64_t first = textures.lookup(key)->generation;
  EXPECT_FALSE(texture_damage_since(*textures.lookup(key), 0));
  upload(std::vector<TexelRect>{{1, 1, 1, 1}});
  upload(std::vector<TexelRect>{{2, 2, 2, 9}});  // cut at the texture's edge
  const SourceTexture& entry = *textures.lookup(key);
  EXPECT_EQ(texture_damage_since(entry, entry.generation), std::vector<TexelRect>{});
  const auto since_first = texture_damage_since(entry, first);
  ASSERT_TRUE(since_first);
  EXPECT_EQ(*since_first, (std::vector<TexelRect>{{2, 2, 2, 6}, {1, 1, 1, 1}}));
  upload(std::nullopt);
  EXPECT_FALSE(texture_damage_since(*textures.lookup(key), first)) << "a frame changed everywhere";
  const std::uint64_t known = textures.lookup(key)->generation;
  for (std::size_t i = 0; i < SourceTexture::kKeptChanges; ++i) upload(std::vector<TexelRect>{{0, 0, 1, 1}});
  EXPECT_TRUE(texture_damage_since(*textures.lookup(key), known)) << "as old as the changes kept";
  upload(std::vector<TexelRect>{{0, 0, 1, 1}});
  EXPECT_FALSE(texture_damage_since(*textures.lookup(key), known)) << "older than the changes kept";
  upload(std::vector<TexelRect>{{0, 0, 1, 1}}, 4);
  const SourceTexture& resized = *textures.lookup(key);
  EXPECT_FALSE(texture_damage_since(resized, resized.generation - 1)) << "a new texture";

  // A frame the texture refuses takes its change with it: the next frame, told against
  // it, changed anywhere; the one after is known again.
  struct Refused {
    const char* what;
    FrameView frame;
  };
  const Refused refused[] = {
      {"a malformed frame", {4, 4, 12, {px.data(), px.size()}, {}, std::vector<TexelRect>{{0, 0, 1, 1}}}},
      {"an empty frame", {0, 0, 0, {}, {}, std::vector<TexelRect>{}}},
  };
  for (const Refused& r : refused) {
    upload(std::vector<TexelRect>{{1, 1, 1, 1}}, 4);
    const std::uint64_t before_refused = textures.lookup(key)->generation;
    (void)textures.upload(key, r.frame);
    upload(std::vector<TexelRect>{{2, 2, 1, 1}}, 4);
    EXPECT_FALSE(texture_damage_since(*textures.lookup(key), before_refused)) << r.what;
    const std::uint64_t after_refused = textures.lookup(key)->generation;
    upload(std::vector<TexelRect>{{3, 3, 1, 1}}, 4);
    EXPECT_EQ(texture_damage_since(*textures.lookup(key), after_refused), (std::vector<TexelRect>{{3, 3, 1, 1}}))
        << r.what;
  }
}

// A frame's few changed texels in a window the canvas draws many times larger: the canvas
// redraws a pass over only their pixels, draws there only the quads that reach it (the
// background and that window, not the others) and counts only those pixels as redrawn.
TEST(CanvasDamage, APartialPassDrawsOnlyTheQuadsThatReachIt) {
  testing::FakeGpu fake;
  CanvasCompositor compositor(nullptr, fake, 1920, 1080);
  CanvasScene scene = testing::scene_of(1920, 1080);
  for (std::uint32_t i = 0; i < 3; ++i) {
    scene.cells.push_back(testing::cell_at(i + 1, {static_cast<float>(i) * 600.0f + 40, 100, 560, 800}));
  }
  const std::vector<std::uint8_t> px(16 * 16 * 4, 200);  // translucent: nothing hidden
  const auto upload = [&](std::uint32_t id, TexelDamage damage) {
    ASSERT_TRUE(compositor.upload_source_frame(SourceKey::own(id),
                                               {16, 16, 64, {px.data(), px.size()}, {}, std::move(damage)}));
  };
  for (std::uint32_t i = 1; i <= 3; ++i) upload(i, std::nullopt);
  ASSERT_TRUE(compositor.render_canvas_frame(scene, false, {}));
  EXPECT_FALSE(compositor.last_damage());
  EXPECT_EQ(compositor.take_pixels_redrawn(), 1920u * 1080u);

  upload(2, std::vector<TexelRect>{{5, 6, 1, 1}});
  fake.reset_counts();
  ASSERT_TRUE(compositor.render_canvas_frame(scene, false, {}));
  ASSERT_TRUE(compositor.last_damage());
  ASSERT_EQ(compositor.last_damage()->size(), 1u);
  const PixelRect r = compositor.last_damage()->front();
  // Texel (5, 6) of 16 spans 35 × 50 canvas pixels at (815, 400) in the second window.
  EXPECT_GE(r.x0, 640);
  EXPECT_LE(r.x0, 815);
  EXPECT_GE(r.x1, 850);
  EXPECT_LE(r.x1, 1200);
  EXPECT_LT(r.area(), 560 * 800 / 4) << "far less than the window";
  EXPECT_EQ(compositor.take_pixels_redrawn(), static_cast<std::uint64_t>(r.area()));
  ASSERT_EQ(fake.draws.size(), 2u) << "the background and the second window";
  EXPECT_EQ(fake.draws[0].first, 0u);
  EXPECT_EQ(fake.draws[1].first, 2u);
}

}  // namespace
}  // namespace brelvano::compositor
