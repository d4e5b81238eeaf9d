/*
 * Checks how draw commands become GPU work: colour conversion, the upload of quads into one
 * instance buffer, the choice of program and the splitting of a command range into draws.
 * upload_instances has to run before draw_batches, because draws name quads by their position in
 * the uploaded buffer and stop at the uploaded count. FakeGpu records the calls, so expectations
 * concern counts, sizes and handles and not pixels.
 */
#include <gtest/gtest.h>

#include "brelvano/compositor/quad.hpp"
#include "support/fake_gpu.hpp"

namespace brelvano::compositor {
namespace {

using testing::FakeGpu;

TEST(SrgbToLinearTest, Table) {
  struct Case {
    std::uint8_t byte;
    float linear;
  };
  // Byte 10 lies on the straight part of the sRGB curve: 10 / 255 / 12.92 = 0.0030353. Byte 128
  // lies on the power part.
  for (auto c : {Case{0, 0.0f}, Case{10, 0.0030353f}, Case{128, 0.2158605f}, Case{255, 1.0f}}) {
    EXPECT_NEAR(srgb_to_linear(c.byte), c.linear, 1e-6f) << int{c.byte};
  }
  // Alpha is a plain fraction and doesn't go through the curve.
  EXPECT_FLOAT_EQ(alpha_to_unit(128), 128.0f / 255.0f);
  const Vec4 c = linear_rgba(0x80FF0000u);  // blue 255, alpha 128: red in the low byte
  EXPECT_FLOAT_EQ(c[0], 0.0f);
  EXPECT_FLOAT_EQ(c[2], 1.0f);
  EXPECT_FLOAT_EQ(c[3], 128.0f / 255.0f);
}

DrawCommand cmd(TextureRef texture, bool multiply = false, std::uint32_t mode = 0) {
  DrawCommand c;
  c.texture = texture;
  c.multiply = multiply;
  c.quad.mode[0] = mode;
  c.quad.bounds = c.quad.shape = {0, 0, 10, 10};
  return c;
}

TEST(QuadRendererTest, InstanceBufferGrowsByPowersOfTwoAndNeverShrinks) {
  FakeGpu fake;
  QuadRenderer renderer(fake);
  EXPECT_EQ(renderer.capacity(), 1024u);
  // One more than the starting capacity of 1024, the smallest count that forces a doubling.
  std::vector<DrawCommand> many(1025, cmd(TextureRef::none()));
  auto [n, m] = renderer.upload_instances(many, {}, 100, 100);
  EXPECT_EQ(n, 1025u);
  EXPECT_EQ(m, 0u);
  EXPECT_EQ(renderer.capacity(), 2048u);
  // 2048 instances of 128 bytes each.
  EXPECT_EQ(fake.buffers.at(renderer.instance_buffer()), 262144u);
  std::vector<DrawCommand> few(3, cmd(TextureRef::none()));
  renderer.upload_instances(few, {}, 100, 100);
  EXPECT_EQ(renderer.capacity(), 2048u);

  fake.reset_counts();
  // With nothing to draw the instance buffer isn't touched, but the globals are still written. The
  // counts were reset just before, so they cover this call alone.
  renderer.upload_instances({}, {}, 100, 100);
  EXPECT_TRUE(fake.buffer_writes.empty());
  EXPECT_EQ(fake.globals_writes, 1);
}

TEST(QuadRendererTest, LayerQuadsFollowThePainterQuads) {
  FakeGpu fake;
  QuadRenderer renderer(fake);
  std::vector<DrawCommand> quads(2, cmd(TextureRef::none()));
  std::vector<Quad> layers(3);
  auto [n, m] = renderer.upload_instances(quads, layers, 10, 10);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(m, 3u);
  ASSERT_EQ(fake.buffer_writes.size(), 1u);
  // Both lists go up in a single write of 2 + 3 quads, the layer quads directly behind the
  // painter's.
  EXPECT_EQ(fake.buffer_writes[0], 5 * sizeof(Quad));
}

// Sources get a handle that depends on source_id alone; other references get 0. The context
// pointer isn't used.
gpu::Texture lookup_all(const void*, const TextureRef& ref) {
  return ref.kind == TextureRef::Kind::Source ? 100 + ref.source.source_id : 0;
}

TEST(QuadRendererTest, RunsSplitOnTextureAndPipeline) {
  FakeGpu fake;
  QuadRenderer renderer(fake);
  const std::vector<DrawCommand> commands = {
      cmd(TextureRef::of_source(SourceKey::own(1)), false, kModeTexture),
      cmd(TextureRef::of_source(SourceKey::related(1, 5)), false, kModeTexture),
      cmd(TextureRef::of_source(SourceKey::related(1, 6)), false, kModeTexture),
      cmd(TextureRef::none()),
      cmd(TextureRef::none(), true),
      cmd(TextureRef::composed_canvas(), false, kModePremultiplied),
      cmd(TextureRef::icon(3), false, kModePremultiplied),
  };
  renderer.upload_instances(commands, {}, 64, 64);
  // No two neighbours agree in both reference and pipeline, so seven commands make seven draws.
  renderer.draw_batches(7, commands, 0, commands.size(), std::nullopt, nullptr, lookup_all);
  ASSERT_EQ(fake.passes.size(), 1u);
  // Three source runs, two blends of None, then canvas and icon references: both bind the
  // dummy (0) yet are different references, so they stay separate runs.
  ASSERT_EQ(fake.draws.size(), 7u);
  EXPECT_EQ(fake.draws[0].first, 0u);
  EXPECT_EQ(fake.draws[1].first, 1u);
  EXPECT_EQ(fake.draws[2].first, 2u);
  EXPECT_EQ(fake.draws[3].blend, gpu::Blend::Over);
  // Same reference as the draw before it; the blend alone splits the run.
  EXPECT_EQ(fake.draws[4].blend, gpu::Blend::Multiply);
  EXPECT_EQ(fake.draws[5].texture, 0u);
  EXPECT_EQ(fake.draws[6].texture, 0u);
}

TEST(QuadRendererTest, EmptyRangeClearsOnlyWhenAsked) {
  FakeGpu fake;
  QuadRenderer renderer(fake);
  std::vector<DrawCommand> commands(2, cmd(TextureRef::none()));
  renderer.upload_instances(commands, {}, 8, 8);
  // The range from 1 to 1 is empty and no clear colour is given, so no pass is begun.
  renderer.draw_batches(7, commands, 1, 1, std::nullopt, nullptr, nullptr);
  EXPECT_TRUE(fake.passes.empty());
  // With a clear colour the pass is needed even though it holds no draw.
  renderer.draw_batches(7, commands, 1, 1, Vec4{0, 0, 0, 1}, nullptr, nullptr);
  ASSERT_EQ(fake.passes.size(), 1u);
  EXPECT_TRUE(fake.passes[0].cleared);
  EXPECT_TRUE(fake.draws.empty());
}

TEST(QuadRendererTest, BoxFilterTapsFollowMinification) {
  Quad q;
  q.mode[0] = kModeTexture;
  q.shape = {0, 0, 960, 540};
  q.uv = {0, 0, 1, 1};
  // 1920 texels over 960 px: 2 texels a pixel → 1 tap; 3840 → 2; 9000 → clamped to 4.
  EXPECT_EQ(program_for(q, {1920, 1080}), (gpu::QuadProgram{gpu::QuadProgram::Kind::Texture, 1, 1}));
  // Taps are half the texels per pixel, rounded up: 3840 / 960 = 4 gives 2, and 1081 / 540 is just
  // over 2, which already gives 2.
  EXPECT_EQ(program_for(q, {3840, 1081}), (gpu::QuadProgram{gpu::QuadProgram::Kind::Texture, 2, 2}));
  // 9000 / 960 = 9.375 would need 5 taps and is held at 4. A texture smaller than its quad still
  // takes 1.
  EXPECT_EQ(program_for(q, {9000, 100}), (gpu::QuadProgram{gpu::QuadProgram::Kind::Texture, 4, 1}));
  q.mode[0] = 9;
  EXPECT_EQ(program_for(q, {1, 1}).kind, gpu::QuadProgram::Kind::Shapes);
  q.mode[0] = kModeAtlas;
  EXPECT_EQ(program_for(q, {1, 1}).kind, gpu::QuadProgram::Kind::Atlas);
}

}  // namespace
}  // namespace brelvano::compositor

namespace brelvano::compositor {
namespace {

TEST(QuadRendererTest, InstancesBeyondTheCapAreDroppedPainterQuadsFirst) {
  testing::FakeGpu fake;
  QuadRenderer renderer(fake, 10);
  std::vector<DrawCommand> quads(8);
  std::vector<Quad> layers(5);
  // The painter's 8 quads fit under the cap of 10 and leave room for 2 of the 5 layer quads.
  auto [n, m] = renderer.upload_instances(quads, layers, 10, 10);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(m, 2u);
  std::vector<DrawCommand> many(12);
  auto [n2, m2] = renderer.upload_instances(many, layers, 10, 10);
  EXPECT_EQ(n2, 10u);
  EXPECT_EQ(m2, 0u);
  // The range asks for 12 commands, but the last upload held 10. The commands are all alike, so
  // they form one run.
  renderer.draw_batches(1, many, 0, many.size(), std::nullopt, nullptr, nullptr);
  ASSERT_EQ(fake.draws.size(), 1u);
  EXPECT_EQ(fake.draws[0].count, 10u) << "never past the uploaded instances";
}

}  // namespace
}  // namespace brelvano::compositor
