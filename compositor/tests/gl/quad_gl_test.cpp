#include <cmath>

#include <gtest/gtest.h>

#include "brelvano/compositor/quad.hpp"
#include "support/gl_fixture.hpp"
#include "support/images.hpp"

namespace brelvano::compositor {
namespace {

using testing::Image;

class QuadGlTest : public testing::GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (HasFatalFailure()) return;
    target_ = api().create_texture(gpu::Format::Rgba8Srgb, kW, kH, "canvas");
    renderer_ = std::make_unique<QuadRenderer>(api());
  }
  void TearDown() override {
    renderer_.reset();
    GlTest::TearDown();
  }

  static DrawCommand solid(Vec4 bounds, Vec4 shape, Vec4 colour) {
    DrawCommand c;
    c.quad.bounds = bounds;
    c.quad.shape = shape;
    c.quad.color0 = colour;
    return c;
  }

  Image draw(const std::vector<DrawCommand>& commands, Vec4 clear = {0, 0, 0, 1}) {
    renderer_->upload_instances(commands, {}, kW, kH);
    renderer_->draw_batches(target_, commands, 0, commands.size(), clear, nullptr, nullptr);
    Image img{kW, kH, api().read_texture(target_)};
    return img;
  }

  static constexpr std::uint32_t kW = 32;
  static constexpr std::uint32_t kH = 16;
  gpu::Texture target_ = 0;
  std::unique_ptr<QuadRenderer> renderer_;
};

TEST_F(QuadGlTest, HalfPixelEdgeIsLinearHalf) {
  // Shape from x = 4.5: the pixel centred at 4.5 lies on the edge (coverage 0.5 → 188).
  auto img = draw({solid({3, 3, 12, 8}, {4.5f, 4, 10, 6}, {1, 1, 1, 1})});
  EXPECT_EQ(img.at(4, 6)[0], 188);
  EXPECT_EQ(img.at(8, 6)[0], 255);
  EXPECT_EQ(img.at(3, 6)[0], 0);
  EXPECT_EQ(img.at(8, 6)[3], 255);
}

}  // namespace
}  // namespace brelvano::compositor
