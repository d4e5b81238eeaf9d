/*
 * Draws hand-built quad commands into a 32 × 16 sRGB texture and checks pixels of the result.
 * Tests start from solid(), adjust mode, clip or parameters, and pass the commands to draw(),
 * which uploads the instances, draws them and returns the target as an Image. GoogleTest makes a
 * new fixture for each test, so the target and renderer are not shared between tests. Blending and
 * filtering are expected in linear light, hence the 188 where half white meets half black.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "brelvano/compositor/quad.hpp"
#include "support/gl_fixture.hpp"
#include "support/images.hpp"

namespace brelvano::compositor {
namespace {

using testing::Image;

// The tests store the texture itself as the handle, so looking it up is a cast and the context
// pointer, null in draw(), is not needed.
gpu::Texture identity_lookup(const void*, const TextureRef& ref) {
  return static_cast<gpu::Texture>(ref.handle);
}

class QuadGlTest : public testing::GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    // A fatal assertion in GlTest::SetUp() returns only from that function, so without this check
    // the lines below would run with a fixture that is not set up.
    if (HasFatalFailure()) return;
    target_ = api().create_texture(gpu::Format::Rgba8Srgb, kW, kH, "canvas");
    renderer_ = std::make_unique<QuadRenderer>(api());
  }
  void TearDown() override {
    // The renderer was built on api(), so it has to go before the base class tears down.
    renderer_.reset();
    GlTest::TearDown();
  }

  // The shape may be smaller than the bounds, which leaves room for a soft edge. Fields not set
  // here keep their defaults.
  static DrawCommand solid(Vec4 bounds, Vec4 shape, Vec4 colour) {
    DrawCommand c;
    c.quad.bounds = bounds;
    c.quad.shape = shape;
    c.quad.color0 = colour;
    return c;
  }

  // Both calls must get the same commands, and the upload comes first. The default clear to opaque
  // black removes what an earlier draw left, so two images from one test can be compared.
  Image draw(const std::vector<DrawCommand>& commands, std::optional<Vec4> clear = Vec4{0, 0, 0, 1}) {
    renderer_->upload_instances(commands, {}, kW, kH);
    renderer_->draw_batches(target_, commands, 0, commands.size(), clear, nullptr,
                            identity_lookup);
    return Image{kW, kH, api().read_texture(target_)};
  }

  gpu::Texture image(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba) {
    gpu::Texture t = api().create_texture(gpu::Format::Rgba8Srgb, w, h, "image");
    api().write_texture(t, 0, w, h, rgba.data(), w);
    return t;
  }

  static constexpr std::uint32_t kW = 32;
  static constexpr std::uint32_t kH = 16;
  gpu::Texture target_ = 0;
  std::unique_ptr<QuadRenderer> renderer_;
};

TEST_F(QuadGlTest, HalfPixelEdgeIsLinearHalf) {
  // The shape starts at x = 4.5: pixel 4's centre lies on the edge (coverage 0.5 → 188).
  auto img = draw({solid({3, 3, 12, 8}, {4.5f, 4, 10, 6}, {1, 1, 1, 1})});
  // Linear 0.5 encodes to 1.055 * 0.5^(1/2.4) - 0.055 = 0.735, or 188 of 255. Blending the stored
  // bytes would give 128.
  EXPECT_NEAR(img.at(4, 6)[0], 188, 1);
  EXPECT_EQ(img.at(8, 6)[0], 255);
  EXPECT_EQ(img.at(3, 6)[0], 0);
}

TEST_F(QuadGlTest, ClipEdgeIsDrawnOneBeyondIsNot) {
  DrawCommand c = solid({0, 0, kW, kH}, {0, 0, kW, kH}, {1, 1, 1, 1});
  c.quad.clip = {2.5f, 0, 3.0f, kH};  // centres 2.5 .. 5.5 are on or inside the edges
  auto img = draw({c});
  // The clip cuts hard: pixels 2 and 5 have their centres exactly on its edges and still get full
  // white, where a shape edge would give half coverage.
  EXPECT_EQ(img.at(1, 5)[0], 0);
  EXPECT_EQ(img.at(2, 5)[0], 255);
  EXPECT_EQ(img.at(5, 5)[0], 255);
  EXPECT_EQ(img.at(6, 5)[0], 0);
}

TEST_F(QuadGlTest, MultiplyByWhiteKeepsByBlackBlackens) {
  DrawCommand base = solid({0, 0, kW, kH}, {0, 0, kW, kH}, {0.2f, 0.5f, 0.8f, 1});
  DrawCommand white = solid({0, 0, 16, kH}, {0, 0, 16, kH}, {1, 1, 1, 1});
  white.multiply = true;
  DrawCommand black = solid({16, 0, 16, kH}, {16, 0, 16, kH}, {0, 0, 0, 1});
  black.multiply = true;
  auto before = draw({base});
  // The base must come first, since multiply scales what the target already holds. Column 5 lies
  // under the white quad and column 20 under the black one, which starts at 16.
  auto after = draw({base, white, black});
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(after.at(5, 5)[k], before.at(5, 5)[k]);
    EXPECT_EQ(after.at(20, 5)[k], 0);
  }
}

TEST_F(QuadGlTest, PremultipliedModeIgnoresColourAndDim) {
  const gpu::Texture tex = image(1, 1, {255, 128, 0, 255});
  DrawCommand c = solid({0, 0, kW, kH}, {0, 0, kW, kH}, {0, 0, 0, 0});
  c.texture = TextureRef::image(tex);
  c.quad.mode[0] = kModePremultiplied;
  // The zero colour and the 0.1 would both change the result if this mode used them; the texel has
  // to come through as it is.
  c.quad.params = {5, 0, 1, 0.1f};
  auto img = draw({c});
  EXPECT_EQ(img.at(0, 0)[0], 255);
  EXPECT_NEAR(img.at(0, 0)[1], 128, 1);
  EXPECT_EQ(img.at(0, 0)[2], 0);
}

TEST_F(QuadGlTest, UnknownModeShadesAsRoundedRect) {
  DrawCommand zero = solid({2, 2, 20, 10}, {3, 3, 18, 8}, {0.5f, 0.25f, 1, 1});
  zero.quad.params[0] = 4;
  DrawCommand nine = zero;
  // Only the mode number differs between the two commands, so equal images show that 9 is drawn
  // like the default mode.
  nine.quad.mode[0] = 9;
  auto a = draw({zero});
  auto b = draw({nine});
  EXPECT_EQ(a.rgba, b.rgba);
}

TEST_F(QuadGlTest, ZeroLengthSegmentIsADiscOfTheLargerRadius) {
  // A segment keeps its two end points in shape as x, y, x, y; here both are (16, 8).
  DrawCommand c = solid({0, 0, kW, kH}, {16, 8, 16, 8}, {1, 1, 1, 1});
  c.quad.mode[0] = kModeSegment;
  c.quad.params = {3, 0, 1, 1};   // radius at a
  c.quad.uv = {6, 1, 1, 0};       // radius at b, coverage factors
  auto img = draw({c});
  // This pixel's centre is 4.53 from the disc's centre, outside radius 3 but inside 6, so it is
  // white only if the larger radius wins.
  EXPECT_EQ(img.at(16 + 4, 8)[0], 255);   // inside radius 6
  EXPECT_EQ(img.at(16 + 7, 8)[0], 0);     // 7.5 from the centre
  EXPECT_EQ(img.at(16, 8 + 4)[0], 255);
  EXPECT_EQ(img.at(16, 8 + 7)[0], 0);
}

TEST_F(QuadGlTest, TextureDrawnOneToOneReturnsItsBytes) {
  const std::vector<std::uint8_t> px = {10, 20, 30, 255, 200, 100, 50, 255,
                                        0, 255, 0, 255, 255, 255, 255, 255};
  const gpu::Texture tex = image(2, 2, px);
  DrawCommand c = solid({4, 4, 2, 2}, {4, 4, 2, 2}, {0, 0, 0, 0});
  c.texture = TextureRef::image(tex);
  c.quad.mode[0] = kModeTexture;
  auto img = draw({c});
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) {
      for (int k = 0; k < 4; ++k) {
        // The quad sits on whole pixels at the texture's own size, so pixel centres meet texel
        // centres and no neighbour mixes in. The tolerance of 1 allows for rounding in the sRGB
        // decode and encode.
        EXPECT_NEAR(img.at(4 + x, 4 + y)[k], px[(y * 2 + x) * 4 + k], 1) << x << "," << y;
      }
    }
  }
}

TEST_F(QuadGlTest, CheckerMinifiedToOnePixelAveragesInLinearLight) {
  std::vector<std::uint8_t> checker;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const std::uint8_t v = (x + y) % 2 == 0 ? 255 : 0;
      checker.insert(checker.end(), {v, v, v, 255});
    }
  }
  const gpu::Texture tex = image(4, 4, checker);
  // One pixel stands for 16 texels, eight white and eight black. Their linear mean is 0.5, stored
  // as 188; averaging the bytes would give about 128.
  DrawCommand c = solid({7, 7, 1, 1}, {7, 7, 1, 1}, {0, 0, 0, 0});
  c.texture = TextureRef::image(tex);
  c.quad.mode[0] = kModeTexture;
  auto img = draw({c});
  EXPECT_NEAR(img.at(7, 7)[0], 188, 1);
}

}  // namespace
}  // namespace brelvano::compositor
