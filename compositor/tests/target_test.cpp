#include <deque>

#include <gtest/gtest.h>

#include "brelvano/compositor/target.hpp"
#include "support/fake_gpu.hpp"

namespace brelvano::compositor {
namespace {

TEST(LetterboxTest, ViewportTable) {
  struct Case {
    std::uint32_t cw, ch, sw, sh;
    gpu::Viewport v;
  };
  const Case cases[] = {
      {1280, 720, 1000, 1000, {0, 218.75f, 1000, 562.5f}},
      {1920, 1080, 3000, 1080, {540, 0, 1920, 1080}},
      {0, 1080, 800, 400, {200, 0, 400, 400}},  // width 0: aspect 1
      {1920, 1080, 800, 0, {0, 0, 800, 0}},     // height 0: the whole surface
  };
  for (const auto& c : cases) {
    EXPECT_EQ(letterbox_viewport(c.cw, c.ch, c.sw, c.sh), c.v) << c.cw << "x" << c.ch;
  }
}

class FakeSurface final : public PresentSurface {
 public:
  std::vector<std::string> formats{"bgra8unorm"};
  std::deque<SurfaceAcquire> script;
  std::vector<SurfaceConfig> configured;
  int presents = 0;

  SurfaceCapabilities capabilities() const override {
    return {formats, {"opaque"}, {PresentMode::Fifo}};
  }
  void configure(const SurfaceConfig& config) override { configured.push_back(config); }
  SurfaceAcquire acquire() override {
    if (script.empty()) return {};
    auto next = script.front();
    script.pop_front();
    return next;
  }
  bool encodes_srgb() const override { return false; }
  void present() override { ++presents; }
};

TEST(PresentTargetTest, StatusesAreCountedNotFailed) {
  auto surface = std::make_unique<FakeSurface>();
  FakeSurface* s = surface.get();
  s->script = {{SurfaceStatus::Timeout, {}},
               {SurfaceStatus::Occluded, {}},
               {SurfaceStatus::Timeout, {}},
               {SurfaceStatus::Lost, {}},
               {SurfaceStatus::Outdated, {}}};
  auto target = PresentTarget::create(std::move(surface), 800, 600, false);
  ASSERT_TRUE(target);
  testing::FakeGpu fake;
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE((*target)->render(nullptr, fake, 1, 1920, 1080));
  }
  const WindowStats& stats = (*target)->stats();
  EXPECT_EQ(stats, (WindowStats{0, 1, 2, 2}));
  EXPECT_EQ(s->configured.size(), 3u);  // creation, then one per outdated/lost
  EXPECT_EQ(fake.blits, 0);

  s->script = {{SurfaceStatus::Validation, "bad"}};
  auto r = (*target)->render(nullptr, fake, 1, 1920, 1080);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "surface frame unavailable: bad");
  EXPECT_TRUE((*target)->render(nullptr, fake, 1, 1920, 1080));
  EXPECT_EQ((*target)->stats().presented, 1u);
}

TEST(PresentTargetTest, ResizeAndSuboptimalReconfigureBeforeTheNextAcquisition) {
  auto surface = std::make_unique<FakeSurface>();
  FakeSurface* s = surface.get();
  auto target = PresentTarget::create(std::move(surface), 800, 600, false);
  ASSERT_TRUE(target);
  testing::FakeGpu fake;
  (*target)->resize(0, 600);
  ASSERT_TRUE((*target)->render(nullptr, fake, 1, 1920, 1080));
  EXPECT_EQ(s->configured.size(), 1u) << "a zero size is ignored";
  (*target)->resize(1024, 768);
  s->script = {{SurfaceStatus::Suboptimal, {}}};
  ASSERT_TRUE((*target)->render(nullptr, fake, 1, 1920, 1080));
  ASSERT_EQ(s->configured.size(), 2u);
  EXPECT_EQ(s->configured[1].width, 1024u);
  EXPECT_EQ((*target)->stats().presented, 2u) << "a suboptimal frame is still shown";
  ASSERT_TRUE((*target)->render(nullptr, fake, 1, 1920, 1080));
  EXPECT_EQ(s->configured.size(), 3u);
}

TEST(PresentTargetTest, FormatChoice) {
  {
    auto surface = std::make_unique<FakeSurface>();
    auto target = PresentTarget::create(std::move(surface), 0, 0, false);
    ASSERT_TRUE(target);
    EXPECT_EQ((*target)->config().format, "bgra8unorm");
    EXPECT_EQ((*target)->view_format(), "bgra8unorm-srgb");
    EXPECT_EQ((*target)->config().view_formats, std::vector<std::string>{"bgra8unorm-srgb"});
    EXPECT_EQ((*target)->config().width, 1u);
  }
  {
    auto surface = std::make_unique<FakeSurface>();
    surface->formats = {"rgba16float", "bgra8unorm-srgb"};
    auto target = PresentTarget::create(std::move(surface), 10, 10, false);
    ASSERT_TRUE(target);
    EXPECT_EQ((*target)->config().format, "bgra8unorm-srgb");
    EXPECT_TRUE((*target)->config().view_formats.empty());
  }
  {
    auto surface = std::make_unique<FakeSurface>();
    surface->formats.clear();
    auto target = PresentTarget::create(std::move(surface), 10, 10, false);
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error().message(), "failed to create surface: surface reports no formats");
  }
}

TEST(AcquireSurfaceFrameTest, HoldsCountsAndReconfigures) {
  FakeSurface surface;
  surface.script = {{SurfaceStatus::Timeout, {}},
                    {SurfaceStatus::Lost, {}},
                    {SurfaceStatus::Suboptimal, {}},
                    {SurfaceStatus::Success, {}}};
  HeldSurface held;
  held.surface = &surface;
  held.config.width = 300;
  held.config.height = 200;
  EXPECT_FALSE(acquire_surface_frame(held));
  EXPECT_FALSE(acquire_surface_frame(held));
  EXPECT_EQ(held.not_acquired, 2u);
  EXPECT_EQ(surface.configured.size(), 1u) << "lost: configured again at once";
  EXPECT_TRUE(acquire_surface_frame(held));
  EXPECT_TRUE(acquire_surface_frame(held)) << "already held: no new acquisition";
  EXPECT_EQ(surface.script.size(), 1u);
  held.held = false;  // presented
  EXPECT_TRUE(acquire_surface_frame(held));
  EXPECT_EQ(surface.configured.size(), 2u) << "suboptimal: configured before the next acquisition";
}

}  // namespace
}  // namespace brelvano::compositor
