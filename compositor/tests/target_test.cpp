/*
 * Checks how a window target chooses its format, reacts to surface statuses and picks between
 * drawing the whole canvas, drawing only changed rectangles and putting pixels straight into the
 * window. A scripted FakeSurface supplies the statuses and records configurations, puts and
 * presents, while FakeGpu counts the blits, so no window is needed. The present tests announce a
 * draw with canvas_changed, call render, and then compare those counters. Further tests cover the
 * placement arithmetic: letterboxing, unscaled placement and canvas rectangles in surface pixels.
 */
#include <deque>
#include <functional>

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
  // The canvas keeps its aspect and is centred: 1280x720 in 1000x1000 becomes 1000 wide and 1000 *
  // 720 / 1280 = 562.5 high, leaving (1000 - 562.5) / 2 = 218.75 above.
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

// Stands in for a window surface: tests fill `script` and the public flags, then read back what
// the target did. Moving the owning pointer into a target leaves the object where it is, so the
// tests keep a raw pointer, usable while the target lives.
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
    // With the script used up, a default SurfaceAcquire is returned, which the target presents as
    // an ordinary frame; tests need to script only the unusual ones.
    if (script.empty()) return {};
    auto next = script.front();
    script.pop_front();
    return next;
  }
  bool encodes_srgb() const override { return false; }
  void present() override { ++presents; }
  std::optional<std::uint64_t> exposures() const override { return exposed; }
  std::optional<gpu::TextureSize> kept_image_size() const override { return kept; }

  bool can_put() const override { return puts; }
  bool put(std::span<const gpu::ScissorRect> rects, const PutFill& fill) override {
    ++put_calls;
    if (!put_ok) return false;
    put_rects.assign(rects.begin(), rects.end());
    for (const auto& r : rects) {
      // The fill gets a null destination and a row length of four bytes a pixel, so this works
      // only with a fill that writes nothing there.
      if (!fill(r, nullptr, std::size_t{4} * static_cast<std::size_t>(r.w))) return false;
    }
    return true;
  }

  std::optional<std::uint64_t> exposed = 0;
  std::optional<gpu::TextureSize> kept;  // none: the surface does not keep its image
  bool puts = false;  // whether it can put rectangles into its window
  bool put_ok = true;
  int put_calls = 0;
  std::vector<gpu::ScissorRect> put_rects;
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
  // No frame was presented, one was occluded, two timed out and two were lost or outdated; all
  // five renders still return success.
  EXPECT_EQ(stats, (WindowStats{0, 1, 2, 2}));
  // Outdated is the last status in the script, so a count of three means that it is handled in the
  // same render, not left for the next one.
  EXPECT_EQ(s->configured.size(), 3u);  // creation, then one per outdated/lost
  EXPECT_EQ(fake.blits, 0);

  // Validation is the status that becomes an error, carrying its message. It does not stick: the
  // next render, with an empty script, presents.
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
  // The resize only takes effect when this render configures the surface, before it acquires. The
  // suboptimal frame is then shown, and its own configuration waits for the render after it, hence
  // 2 and then 3.
  s->script = {{SurfaceStatus::Suboptimal, {}}};
  ASSERT_TRUE((*target)->render(nullptr, fake, 1, 1920, 1080));
  ASSERT_EQ(s->configured.size(), 2u);
  EXPECT_EQ(s->configured[1].width, 1024u);
  EXPECT_EQ((*target)->stats().presented, 2u) << "a suboptimal frame is still shown";
  ASSERT_TRUE((*target)->render(nullptr, fake, 1, 1920, 1080));
  EXPECT_EQ(s->configured.size(), 3u);
}

TEST(PresentTargetTest, OnlyWhatTheDrawChangedGoesIntoAKeptImageThatShowsTheDrawBefore) {
  // Each case: a first present of draw 1 (the whole canvas), then `between` and a present
  // of `second`. The second draws only the changed rectangles exactly when the image still
  // shows draw 1 of the same canvas at the same sizes and nothing asked for the window.
  using Rects = std::vector<PixelRect>;
  // PixelRect holds left, top, right and bottom: this one is 200 wide and 100 high.
  const Rects one{{100, 100, 300, 200}};
  struct Case {
    const char* name;
    std::function<void(FakeSurface&, PresentTarget&)> between;
    // In order: the draw's number, the draw its rectangles are measured against, and the
    // rectangles. No list means the whole canvas may have changed; an empty list means that
    // nothing did.
    CanvasChange second;
    std::uint32_t canvas_width = 1280;
    bool keeps = true;
    bool partial;
  };
  const auto nothing = [](FakeSurface&, PresentTarget&) {};
  // A partial present needs the second draw to build on draw 1, the one the window shows. That is
  // why {3, 2, one} is drawn whole: its rectangles miss whatever draw 2 changed. A resize request
  // does the same even when it names the size the window already has.
  const Case cases[] = {
      {"the next draw, one rectangle", nothing, {2, 1, one}, 1280, true, true},
      {"the next draw, nothing changed", nothing, {2, 1, Rects{}}, 1280, true, true},
      {"the next draw, redrawn whole", nothing, {2, 1, std::nullopt}, 1280, true, false},
      {"a draw the window never got came between", nothing, {3, 2, one}, 1280, true, false},
      {"a surface that does not keep its image", nothing, {2, 1, one}, 1280, false, false},
      {"an Expose", [](FakeSurface& s, PresentTarget&) { ++*s.exposed; }, {2, 1, one}, 1280, true, false},
      {"a surface that cannot tell its exposes", [](FakeSurface& s, PresentTarget&) { s.exposed.reset(); },
       {2, 1, one}, 1280, true, false},
      {"the window resized under it", [](FakeSurface& s, PresentTarget&) { s.kept = gpu::TextureSize{1000, 700}; },
       {2, 1, one}, 1280, true, false},
      {"a resize asked for", [](FakeSurface&, PresentTarget& t) { t.resize(1280, 720); }, {2, 1, one}, 1280, true,
       false},
      {"another canvas size", nothing, {2, 1, one}, 1920, true, false},
      {"a frame that was not presented (occluded)",
       [](FakeSurface& s, PresentTarget& t) {
         s.script = {{SurfaceStatus::Occluded, {}}};
         t.canvas_changed({2, 1, Rects{{0, 0, 10, 10}}});
         testing::FakeGpu unused;
         (void)t.render(nullptr, unused, 1, 1280, 720);
       },
       {3, 2, one}, 1280, true, false},
  };
  for (const Case& c : cases) {
    auto surface = std::make_unique<FakeSurface>();
    FakeSurface* s = surface.get();
    if (c.keeps) s->kept = gpu::TextureSize{1280, 720};
    auto made = PresentTarget::create(std::move(surface), 1280, 720, false);
    ASSERT_TRUE(made);
    PresentTarget& target = **made;
    testing::FakeGpu fake;
    // Even an empty change list draws the whole canvas here, since the window has shown nothing
    // yet.
    target.canvas_changed({1, 0, Rects{}});
    ASSERT_TRUE(target.render(nullptr, fake, 1, 1280, 720));
    EXPECT_EQ(fake.blits, 1) << c.name << ": the first present draws it all";
    c.between(*s, target);
    fake.reset_counts();
    target.canvas_changed(c.second);
    ASSERT_TRUE(target.render(nullptr, fake, 1, c.canvas_width, 720)) << c.name;
    EXPECT_EQ(target.partial_presents(), c.partial ? 1u : 0u) << c.name;
    EXPECT_EQ(fake.blits, c.partial ? 0 : 1) << c.name;
    // With an empty list the present still counts as partial, yet nothing is blitted at all.
    const bool drew_rects = c.partial && c.second.rects && !c.second.rects->empty();
    EXPECT_EQ(fake.rect_blits, drew_rects ? 1 : 0) << c.name;
  }
  // A render the compositor said nothing about draws it all.
  auto surface = std::make_unique<FakeSurface>();
  surface->kept = gpu::TextureSize{1280, 720};
  auto made = PresentTarget::create(std::move(surface), 1280, 720, false);
  ASSERT_TRUE(made);
  testing::FakeGpu fake;
  (*made)->canvas_changed({1, 0, Rects{}});
  ASSERT_TRUE((*made)->render(nullptr, fake, 1, 1280, 720));
  // One canvas_changed covers one render; without a new one the target cannot know what differs
  // and blits everything again.
  ASSERT_TRUE((*made)->render(nullptr, fake, 1, 1280, 720));
  EXPECT_EQ(fake.blits, 2);
  EXPECT_EQ((*made)->partial_presents(), 0u);
}

TEST(PresentTargetTest, UnscaledChangesArePutIntoTheWindowAndAPresentAfterPutsDrawsItAll) {
  using Rects = std::vector<PixelRect>;
  const Rects one{{100, 100, 300, 200}};
  struct Case {
    const char* name;
    std::uint32_t surface_width, surface_height;
    std::vector<gpu::ScissorRect> put;  // none: drawn into the kept image instead
  };
  // Putting copies canvas pixels one to one, so it needs a picture at canvas size on whole pixels.
  // In 1480 columns the bar is (1480 - 1280) / 2 = 100, moving x from 100 to 200; in 721 rows the
  // offset is 0.5, and the change is drawn into the kept image instead.
  const Case cases[] = {
      {"1:1", 1280, 720, {{100, 100, 200, 100}}},
      {"pillar-boxed at whole pixels", 1480, 720, {{200, 100, 200, 100}}},
      {"scaled", 640, 360, {}},
      {"letterboxed half a pixel down", 1280, 721, {}},
  };
  for (const Case& c : cases) {
    auto surface = std::make_unique<FakeSurface>();
    FakeSurface* s = surface.get();
    s->kept = gpu::TextureSize{c.surface_width, c.surface_height};
    s->puts = true;
    auto made = PresentTarget::create(std::move(surface), c.surface_width, c.surface_height, false);
    ASSERT_TRUE(made);
    PresentTarget& target = **made;
    testing::FakeGpu fake;
    target.canvas_changed({1, 0, std::nullopt});
    ASSERT_TRUE(target.render(nullptr, fake, 1, 1280, 720));
    EXPECT_EQ(s->put_calls, 0) << c.name << ": the first present draws it all";
    target.canvas_changed({2, 1, one});
    ASSERT_TRUE(target.render(nullptr, fake, 1, 1280, 720));
    EXPECT_EQ(target.partial_presents(), 1u) << c.name;
    EXPECT_EQ(target.stats().presented, 2u) << c.name;
    if (c.put.empty()) {
      EXPECT_EQ(s->put_calls, 0) << c.name;
      EXPECT_EQ(fake.rect_blits, 1) << c.name;
      EXPECT_EQ(target.put_presents(), 0u) << c.name;
      continue;
    }
    EXPECT_EQ(s->put_rects, c.put) << c.name;
    EXPECT_EQ(fake.bgra_reads, (std::vector<gpu::ScissorRect>{{100, 100, 200, 100}})) << c.name << ": canvas texels";
    EXPECT_EQ(target.put_presents(), 1u) << c.name;
    EXPECT_EQ(s->presents, 1) << c.name << ": no swap";
    EXPECT_EQ(fake.rect_blits, 0) << c.name;
    // The puts fail: the kept image still shows draw 1, so all of it is drawn and swapped.
    s->put_ok = false;
    target.canvas_changed({3, 2, one});
    ASSERT_TRUE(target.render(nullptr, fake, 1, 1280, 720));
    EXPECT_EQ(fake.rect_blits, 0) << c.name;
    // The first present and this fallback make two whole blits; the failed put raises neither the
    // put count nor the partial count.
    EXPECT_EQ(fake.blits, 2) << c.name;
    EXPECT_EQ(s->presents, 2) << c.name;
    EXPECT_EQ(target.put_presents(), 1u) << c.name;
    EXPECT_EQ(target.partial_presents(), 1u) << c.name;
    // Swapped whole, the kept image is the window's again: without puts, only the change is drawn.
    s->puts = false;
    target.canvas_changed({4, 3, one});
    ASSERT_TRUE(target.render(nullptr, fake, 1, 1280, 720));
    EXPECT_EQ(fake.rect_blits, 1) << c.name;
    EXPECT_EQ(target.partial_presents(), 2u) << c.name;
    // Puts again, then the window changes size: the first draw after puts may go into the
    // driver's buffers of the old size, so it is drawn and swapped twice.
    s->puts = true;
    s->put_ok = true;
    target.canvas_changed({5, 4, one});
    ASSERT_TRUE(target.render(nullptr, fake, 1, 1280, 720));
    EXPECT_EQ(target.put_presents(), 2u) << c.name;
    s->kept = gpu::TextureSize{c.surface_width + 10, c.surface_height};
    target.canvas_changed({6, 5, one});
    ASSERT_TRUE(target.render(nullptr, fake, 1, 1280, 720));
    // Two blits came before and this draw adds two. The swaps were draws 1, 3 and 4, then two
    // here, making five, while stats counts the doubled draw as one frame.
    EXPECT_EQ(fake.blits, 4) << c.name;
    EXPECT_EQ(s->presents, 5) << c.name;
    EXPECT_EQ(target.stats().presented, 6u) << c.name;
    // A draw that does not say what changed: the whole canvas is put, where it lies.
    target.canvas_changed({7, 6, std::nullopt});
    ASSERT_TRUE(target.render(nullptr, fake, 1, 1280, 720));
    EXPECT_EQ(target.put_presents(), 3u) << c.name;
    EXPECT_EQ(target.partial_presents(), 3u) << c.name << ": the whole canvas is no partial present";
    // Taking the changed rectangle's left edge off the expected x leaves the bar's width: 0 at 1:1
    // and 100 when pillar-boxed.
    EXPECT_EQ(s->put_rects, (std::vector<gpu::ScissorRect>{{c.put[0].x - 100, 0, 1280, 720}})) << c.name;
  }
}

TEST(UnscaledPlacementTest, WholePixelsAtTheSourceSizeOnly) {
  struct Case {
    const char* name;
    gpu::Viewport viewport;
    std::optional<gpu::ScissorRect> want;
  };
  // Each offset is half the spare room: (3000 - 1920) / 2 = 540 columns, (1200 - 1080) / 2 = 60
  // rows, and half a row for 1081, which no whole-pixel rectangle can express.
  const Case cases[] = {
      {"the whole surface", letterbox_viewport(1920, 1080, 1920, 1080), gpu::ScissorRect{0, 0, 1920, 1080}},
      {"pillar-boxed", letterbox_viewport(1920, 1080, 3000, 1080), gpu::ScissorRect{540, 0, 1920, 1080}},
      {"letterboxed", letterbox_viewport(1920, 1080, 1920, 1200), gpu::ScissorRect{0, 60, 1920, 1080}},
      {"half a pixel down", letterbox_viewport(1920, 1080, 1920, 1081), std::nullopt},
      {"scaled", letterbox_viewport(1920, 1080, 1280, 720), std::nullopt},
      {"one pixel wider", {0, 0, 1921, 1080}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gpu::unscaled_placement(c.viewport, {1920, 1080}), c.want) << c.name;
  }
  EXPECT_EQ(gpu::unscaled_placement({0, 0, 0, 0}, {0, 0}), std::nullopt);
}

TEST(SurfaceRectsTest, ChangedCanvasRectanglesInSurfacePixels) {
  struct Case {
    const char* name;
    PixelRect rect;
    std::uint32_t sw, sh;
    std::vector<gpu::ScissorRect> want;
  };
  // Edges are scaled and offset before growing: at half size x is 100 * 0.5 - 2 = 48 and y is 100
  // * 0.5 + 20 - 2 = 68. The result is cut to the picture, not to the whole surface, so the bars
  // stay untouched.
  const Case cases[] = {
      // One canvas pixel per surface pixel: the rectangle and two pixels of filter reach.
      {"1:1", {100, 100, 300, 200}, 1280, 720, {{98, 98, 204, 104}}},
      {"1:1 at the corner, cut to the surface", {0, 0, 10, 10}, 1280, 720, {{0, 0, 12, 12}}},
      // Half size, letterboxed below a 640x360 picture in 640x400: scaled, offset by 20 rows,
      // grown by two pixels (one scaled canvas pixel rounded up, plus one).
      {"half size, letterboxed", {100, 100, 300, 200}, 640, 400, {{48, 68, 104, 54}}},
      {"inside the bars only: cut to the picture", {0, 0, 4, 4}, 640, 400, {{0, 20, 4, 4}}},
      {"empty", {5, 5, 5, 9}, 1280, 720, {}},
  };
  for (const Case& c : cases) {
    const gpu::Viewport v = letterbox_viewport(1280, 720, c.sw, c.sh);
    EXPECT_EQ(surface_rects({c.rect}, 1280, 720, v, c.sw, c.sh), c.want) << c.name;
  }
}

TEST(PresentTargetTest, FormatChoice) {
  {
    auto surface = std::make_unique<FakeSurface>();
    // The only format has no sRGB encoding, so the target keeps it and views it as its -srgb twin.
    // A size of zero is raised to one pixel.
    auto target = PresentTarget::create(std::move(surface), 0, 0, false);
    ASSERT_TRUE(target);
    EXPECT_EQ((*target)->config().format, "bgra8unorm");
    EXPECT_EQ((*target)->view_format(), "bgra8unorm-srgb");
    EXPECT_EQ((*target)->config().view_formats, std::vector<std::string>{"bgra8unorm-srgb"});
    EXPECT_EQ((*target)->config().width, 1u);
  }
  {
    auto surface = std::make_unique<FakeSurface>();
    // An sRGB format wins over an earlier entry in the list and needs no extra view format.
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
  // Clearing `held` plays the part of a present. The suboptimal mark left by the earlier frame
  // makes the next call configure first and then take the remaining Success.
  held.held = false;  // presented
  EXPECT_TRUE(acquire_surface_frame(held));
  EXPECT_EQ(surface.configured.size(), 2u) << "suboptimal: configured before the next acquisition";
}

}  // namespace
}  // namespace brelvano::compositor
