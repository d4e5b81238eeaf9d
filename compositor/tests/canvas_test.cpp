/*
 * Renders scenes through the canvas compositor on a fake GPU and checks what it asks for: passes,
 * draws, scissors, blur stages and texture writes. The frame tests build a scene, upload window
 * frames where their alpha matters, render, and compare the compositor's statistics with the calls
 * the fake recorded. Opaque frames let the background beneath a window be left out, so the
 * uploaded alpha decides how many draws to expect. Outputs are played by a class that counts its
 * calls and can be told to fail.
 */
#include <gtest/gtest.h>

#include "brelvano/compositor/canvas.hpp"
#include "support/fake_gpu.hpp"
#include "support/scenes.hpp"

namespace brelvano::compositor {
namespace {

using testing::cell_at;
using testing::FakeGpu;
using testing::scene_of;

// Draws nothing. It counts a call before answering its error, so a failing output still shows that
// it was reached, and the error is kept, so each further call fails too.
class RecordingOutput final : public CanvasOutput {
 public:
  explicit RecordingOutput(std::optional<CompositorError> error = std::nullopt) : error_(error) {}
  Result<> render(const GpuContext*, gpu::GpuApi&, gpu::Texture, std::uint32_t,
                  std::uint32_t) override {
    ++calls;
    if (error_) return std::unexpected(*error_);
    return {};
  }
  int calls = 0;

 private:
  std::optional<CompositorError> error_;
};

// A scene of `cells` windows side by side, the first `jobs` of them with a blur region.
CanvasScene scene_with(int cells, int jobs) {
  CanvasScene s = scene_of(1920, 1080);
  for (int i = 0; i < cells; ++i) {
    CanvasCell c = cell_at(static_cast<std::uint32_t>(i + 1),
                           {static_cast<float>(i) * 300.0f, 100, 280, 400});
    s.cells.push_back(c);
  }
  for (int j = 0; j < jobs; ++j) {
    // Jobs go round the windows: with 3 windows and 4 jobs the fourth lands on the first window
    // again, at x + 13, shifted by `j` from the region already there. Without windows no job is
    // added, and the checks on `cells` keep the remainder from dividing by zero.
    const float x = cells > 0 ? s.cells[j % cells].frame.x : 0.0f;
    if (cells > 0) {
      s.cells[j % cells].blur_rects.push_back({{x + 10 + j, 120, 100, 100}, BlurStyle::Blur});
    }
  }
  return s;
}

TEST(CanvasFrameTest, PassAndDrawCountsFromFrameStats) {
  // `quads` is the background plus one for each window; `blur_stages` is six for each job, so 4
  // jobs give 24.
  struct Case {
    int cells, jobs;
    std::uint64_t quads, passes;
    std::size_t blur_stages;
  };
  // Jobs of windows nothing covers run after all window quads: one batch either way.
  const Case cases[] = {
      {0, 0, 1, 1, 0},  {3, 0, 4, 1, 0},  {6, 0, 7, 1, 0},  {3, 1, 4, 1, 6},
      {6, 1, 7, 1, 6},  {3, 4, 4, 1, 24}, {6, 4, 7, 1, 24},
  };
  for (const auto& c : cases) {
    FakeGpu fake;
    CanvasCompositor compositor(nullptr, fake, 1920, 1080);
    // Translucent frames: nothing is hidden, so every quad draws whole.
    const std::vector<std::uint8_t> px(16 * 4, 200);
    for (int i = 0; i < c.cells; ++i) {
      ASSERT_TRUE(compositor.upload_source_frame(SourceKey::own(static_cast<std::uint32_t>(i + 1)),
                                                 {4, 4, 16, px}));
    }
    // Drops what the uploads recorded in the fake, so the counts below are the render's alone;
    // `uploads_staged` comes from the compositor and still includes them.
    fake.reset_counts();
    ASSERT_TRUE(compositor.render_canvas_frame(scene_with(c.cells, c.jobs), false, {}));
    const FrameStats& stats = compositor.frame_stats();
    const std::uint64_t expected_jobs = c.cells > 0 ? static_cast<std::uint64_t>(c.jobs) : 0;
    EXPECT_EQ(stats.quads, c.quads) << c.cells << "/" << c.jobs;
    EXPECT_EQ(stats.blur_jobs, expected_jobs) << c.cells << "/" << c.jobs;
    EXPECT_EQ(stats.canvas_passes, c.passes) << c.cells << "/" << c.jobs;
    EXPECT_EQ(stats.uploads_staged, static_cast<std::uint64_t>(c.cells));
    EXPECT_EQ(fake.passes.size(), c.passes);
    EXPECT_TRUE(fake.passes[0].cleared);
    // Background (None) and then one draw for the window run of each distinct texture.
    EXPECT_EQ(fake.draws.size(), 1u + static_cast<std::size_t>(c.cells));
    EXPECT_EQ(fake.blurs.size(), c.blur_stages);
  }
}

TEST(CanvasFrameTest, OpaqueWindowsHideWhatLiesBeneathThemInThePass) {
  CanvasScene s = scene_of(1920, 1080);
  s.cells = {cell_at(1, {100, 100, 800, 400}, 12)};
  // One step of alpha decides: at 255 the window hides the background under its interior, at 254
  // nothing is hidden and both quads draw whole.
  for (const std::uint8_t alpha : {std::uint8_t{255}, std::uint8_t{254}}) {
    FakeGpu fake;
    CanvasCompositor compositor(nullptr, fake, 1920, 1080);
    std::vector<std::uint8_t> px(16 * 4, 90);
    for (std::size_t i = 3; i < px.size(); i += 4) px[i] = alpha;
    ASSERT_TRUE(compositor.upload_source_frame(SourceKey::own(1), {4, 4, 16, px}));
    ASSERT_TRUE(compositor.render_canvas_frame(s, false, {}));
    EXPECT_EQ(compositor.frame_stats().quads, 2u);
    if (alpha != 255) {
      EXPECT_EQ(fake.draws.size(), 2u);
      EXPECT_TRUE(fake.scissors.empty());
      continue;
    }
    // The background draws in pieces around the window's interior, then the window whole.
    ASSERT_GT(fake.draws.size(), 2u);
    const auto& window = fake.draws.back();
    EXPECT_FALSE(window.scissor.has_value());
    EXPECT_EQ(window.first, 1u);
    std::uint64_t area = 0;
    for (std::size_t d = 0; d + 1 < fake.draws.size(); ++d) {
      ASSERT_TRUE(fake.draws[d].scissor.has_value());
      const gpu::ScissorRect r = *fake.draws[d].scissor;
      EXPECT_EQ(fake.draws[d].first, 0u);
      area += static_cast<std::uint64_t>(r.w) * static_cast<std::uint64_t>(r.h);
      // No piece reaches into the interior: past the corner radius and a pixel inside.
      const bool inside_x = r.x < 887 && r.x + r.w > 113;
      // With the radius of 12, the near limit is 100 + 12 + 1 = 113; from the far edges at 900 and
      // 500 the limits are 887 and 487. A piece may overlap the interior's range in one direction,
      // as a strip beside it does, but not in both.
      const bool inside_y = r.y < 487 && r.y + r.h > 113;
      EXPECT_FALSE(inside_x && inside_y) << r.x << "," << r.y << " " << r.w << "x" << r.h;
    }
    // Everything but the interior cross is still drawn.
    EXPECT_LT(area, 1920u * 1080u);
    // The area outside the window is 2,073,600 - 320,000 = 1,753,600. The pieces must total more,
    // because the background still shows at the window's rounded corners.
    EXPECT_GT(area, 1920u * 1080u - 800u * 400u);
    EXPECT_FALSE(fake.current_scissor.has_value()) << "the limit is lifted after the pieces";
  }
}

TEST(CanvasFrameTest, JobUnderACoveringWindowSplitsTheBatch) {
  FakeGpu fake;
  CanvasCompositor compositor(nullptr, fake, 1920, 1080);
  CanvasScene s = scene_of(1920, 1080);
  CanvasCell lower = cell_at(1, {0, 0, 600, 400});
  // This region ends at (110, 110), short of the second window's corner at (300, 200): the overlap
  // of the two windows is enough to split the pass, even where the blur itself is uncovered.
  lower.blur_rects.push_back({{10, 10, 100, 100}, BlurStyle::Blur});
  s.cells = {lower, cell_at(2, {300, 200, 600, 400})};
  ASSERT_TRUE(compositor.render_canvas_frame(s, false, {}));
  EXPECT_EQ(compositor.frame_stats().canvas_passes, 2u);
  ASSERT_EQ(fake.passes.size(), 2u);
  EXPECT_TRUE(fake.passes[0].cleared);
  EXPECT_FALSE(fake.passes[1].cleared);
}

TEST(CanvasFrameTest, EveryOutputIsCalledAndTheFirstErrorReturned) {
  FakeGpu fake;
  CanvasCompositor compositor(nullptr, fake, 640, 360);
  RecordingOutput failing(CompositorError::surface_frame("first"));
  RecordingOutput also_failing(CompositorError::surface_frame("second"));
  RecordingOutput fine;
  // Two failures in a row show that the first error is kept rather than the last, and the third
  // output shows that a failure does not stop the round.
  CanvasOutput* outputs[] = {&failing, &also_failing, &fine};
  auto r = compositor.render_canvas_frame(scene_of(640, 360), false, outputs);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "surface frame unavailable: first");
  EXPECT_EQ(failing.calls, 1);
  EXPECT_EQ(also_failing.calls, 1);
  EXPECT_EQ(fine.calls, 1);
}

TEST(CanvasFrameTest, ResizeMakesANewCanvasAndReleasesInkLayers) {
  FakeGpu fake;
  CanvasCompositor compositor(nullptr, fake, 640, 360);
  // Gives the resize something to release. The new size comes from the rendered scene alone; there
  // is no separate resize call.
  compositor.quads().ensure_ink_layers(640, 360);
  const gpu::Texture before = compositor.canvas_texture();
  ASSERT_TRUE(compositor.render_canvas_frame(scene_of(1280, 720), false, {}));
  EXPECT_NE(compositor.canvas_texture(), before);
  EXPECT_EQ(compositor.canvas_size(), (gpu::TextureSize{1280, 720}));
  EXPECT_FALSE(compositor.quads().has_ink_layers());
  EXPECT_EQ(fake.textures.at(compositor.canvas_texture()).label, "canvas");
}

TEST(CanvasFrameTest, ImageTextures) {
  FakeGpu fake;
  // A 2 × 2 image takes 16 bytes, so 12 are too few: the texture is still made at the asked size,
  // but nothing is written to it.
  const std::vector<std::uint8_t> twelve(12, 9);
  gpu::Texture t = create_image_texture(fake, 2, 2, twelve, "app-icon");
  EXPECT_EQ(fake.texture_size(t), (gpu::TextureSize{2, 2}));
  EXPECT_EQ(fake.textures.at(t).writes, 0);
  gpu::Texture empty = create_image_texture(fake, 0, 0, {}, "preview-dummy");
  EXPECT_EQ(fake.texture_size(empty), (gpu::TextureSize{1, 1}));
  const std::vector<std::uint8_t> sixteen(16, 9);
  gpu::Texture full = create_image_texture(fake, 2, 2, sixteen, "app-icon");
  EXPECT_EQ(fake.textures.at(full).writes, 1);
}

}  // namespace
}  // namespace brelvano::compositor
