/*
 * Renders scenes through CanvasCompositor on a GL context and judges the pixels it reads back:
 * against a CPU model, against a second render, or against literal colours. Source frames are
 * uploaded under SourceKey::own(id) before the render, and the cells made with the same id show
 * them. The blur tests share one compositor and a picture rendered without blur, so that each can
 * tell which pixels its blur changed. The remaining tests watch the GPU log through a counting
 * sink, or create GPU contexts themselves to check failure and independence.
 */
#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "brelvano/compositor/canvas.hpp"
#include "brelvano/compositor/log.hpp"
#include "support/frames.hpp"
#include "support/gl_fixture.hpp"
#include "support/images.hpp"
#include "support/scenes.hpp"
#include "support/shader_model.hpp"

namespace brelvano::compositor {
namespace {

using testing::Bgra;
using testing::cell_at;
using testing::compare_images;
using testing::CpuCanvas;
using testing::Image;
using testing::scene_of;
using testing::srgb_decode;
using testing::solid_frame;
using testing::srgb_encode;

class CanvasGlTest : public testing::GlTest {
 protected:
  // Uses EXPECT because gtest's ASSERT macros cannot return from a function that yields a value;
  // after a failed render the canvas is still read. The Image takes its size from the scene but
  // its bytes from the compositor, so both must have the same dimensions.
  Image render(CanvasCompositor& c, const CanvasScene& scene) {
    auto r = c.render_canvas_frame(scene, false, {});
    EXPECT_TRUE(r);
    return Image{scene.width, scene.height, c.read_canvas()};
  }
};

// The expected picture is computed per pixel: the end colours are mixed in linear light and only
// the result is encoded to sRGB. At 90 degrees the gradient runs from left to right, so y plays no
// part.
TEST_F(CanvasGlTest, GradientBackground) {
  CanvasScene s = scene_of(256, 64);
  const Rgba from{30, 60, 200, 255};
  const Rgba to{250, 120, 10, 255};
  s.theme.background = LinearGradientBackground{from, to, 90.0f};
  CanvasCompositor c(gpu_, api(), 256, 64);
  Image actual = render(c, s);
  Image expected{256, 64, std::vector<std::uint8_t>(256 * 64 * 4)};
  const Vec4 a = linear_rgba(rgba_u32(from));
  const Vec4 b = linear_rgba(rgba_u32(to));
  for (std::uint32_t y = 0; y < 64; ++y) {
    for (std::uint32_t x = 0; x < 256; ++x) {
      // Samples at pixel centres: x = 0 gives t = 0.5 / 256, about 0.002, and x = 255 gives about
      // 0.998.
      const float t = std::clamp((x + 0.5f) / 256.0f, 0.0f, 1.0f);
      std::uint8_t* p = expected.at(x, y);
      for (int k = 0; k < 3; ++k) p[k] = srgb_encode(a[k] + (b[k] - a[k]) * t);
      p[3] = 255;
    }
  }
  const std::string diff = compare_images("gradient_background", actual, expected, 1);
  EXPECT_TRUE(diff.empty()) << diff;
}

// Checks the draw list first, then replays its quads on the CPU canvas in the same order and
// compares the pictures. The order matters because each quad is blended over the ones before it:
// background, two shadows, window.
TEST_F(CanvasGlTest, CellWithRoundedCornersAndShadow) {
  CanvasScene s = scene_of(1920, 1080);
  s.theme.shadow = true;
  s.theme.background = SolidBackground{{200, 204, 212, 255}};
  s.cells = {cell_at(1, {400, 200, 960, 540}, 12)};
  CanvasCompositor c(gpu_, api(), 1920, 1080);
  const Bgra frame = solid_frame(960, 540, 40, 120, 220);
  ASSERT_TRUE(c.upload_source_frame(SourceKey::own(1), frame.view()));
  Image actual = render(c, s);

  const auto& quads = c.draw_list().quads;
  ASSERT_EQ(quads.size(), 4u);
  // Both shadow quads keep the window's x and size; they sit 10 px and 1.5 px below its y of 200.
  EXPECT_EQ(quads[1].quad.shape, (Vec4{400, 210, 960, 540}));
  EXPECT_EQ(quads[2].quad.shape, (Vec4{400, 201.5f, 960, 540}));
  CpuCanvas cpu(1920, 1080);
  cpu.quad(quads[0].quad);
  cpu.quad(quads[1].quad);
  cpu.quad(quads[2].quad);
  // The CPU canvas gets no texture, so a copy of the window quad carries the frame's single colour
  // instead, decoded to linear light.
  Quad window = quads[3].quad;
  window.color0 = {srgb_decode(40), srgb_decode(120), srgb_decode(220), 1.0f};
  cpu.quad(window);
  const std::string diff = compare_images("cell_rounded_shadow", actual, cpu.image(), 2);
  EXPECT_TRUE(diff.empty()) << diff;
  // The corner outside the rounded picture shows the shadow over the background.
  EXPECT_NE(actual.at(400, 200)[2], 220);
}

TEST_F(CanvasGlTest, LeavingOutWhatOpaqueWindowsHideChangesNoPixel) {
  // Opaque windows over a gradient, shadows and cell fills, overlapping, at fractional
  // places, one with a blur region: every byte is the same with and without the cuts.
  CanvasScene s = scene_of(640, 360);
  s.theme.background = LinearGradientBackground{{20, 30, 60, 255}, {160, 20, 40, 255}, 135.0f};
  s.theme.shadow = true;
  s.theme.cellFill = Rgba{60, 70, 80, 200};
  s.cells = {cell_at(1, {40.3f, 30.6f, 300, 170}, 12), cell_at(2, {200.5f, 120.2f, 330, 190}, 9),
             cell_at(3, {20, 230, 150, 100}, 0)};
  // Cell 1 reaches x = 340.3 and y = 200.6 beneath cell 2, so this region of cell 2 lies partly
  // over a hidden piece of cell 1.
  s.cells[1].blur_rects.push_back({{260, 150, 120, 60}, BlurStyle::Blur});
  std::vector<Image> images;
  // images[0] is drawn with nothing skipped and images[1] with hidden parts left out. Each pass
  // has its own compositor and uploads, so no state carries over from one to the other.
  for (const bool skip : {false, true}) {
    CanvasCompositor c(gpu_, api(), 640, 360);
    c.set_skip_hidden(skip);
    for (std::uint32_t id = 1; id <= 3; ++id) {
      // At 97 x 61 the frame is scaled to fit the cells, so a cut that shifted the sampling would
      // show up. The casts wrap on purpose: x = 96 with id = 3 gives 792, stored as 24.
      Bgra f{97, 61, std::vector<std::uint8_t>(97 * 61 * 4)};
      for (std::uint32_t y = 0; y < 61; ++y)
        for (std::uint32_t x = 0; x < 97; ++x)
          f.set(x, y, static_cast<std::uint8_t>(x * 7 + id * 40), static_cast<std::uint8_t>(y * 3),
                static_cast<std::uint8_t>((x ^ y) * 5));
      ASSERT_TRUE(c.upload_source_frame(SourceKey::own(id), f.view()));
    }
    images.push_back(render(c, s));
  }
  ASSERT_EQ(images[0].rgba.size(), images[1].rgba.size());
  // Compares exactly, without the tolerance that the CPU model comparisons allow.
  EXPECT_TRUE(images[0].rgba == images[1].rgba);
}

// The 8 x 4 frame is shown in an 8 x 4 cell at a whole-pixel position, so each texel lands on one
// canvas pixel and the bytes can be compared without tolerance.
TEST_F(CanvasGlTest, TexturedFrameKeepsExactColours) {
  Bgra f{8, 4, std::vector<std::uint8_t>(8 * 4 * 4)};
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 8; ++x)
      f.set(x, y, static_cast<std::uint8_t>(x * 30 + 5), static_cast<std::uint8_t>(y * 60 + 7),
            static_cast<std::uint8_t>(255 - x * 20));
  // Three different values in the first pixel make any mix-up of channels visible; the canvas is
  // read back as R, G, B, A while the frame holds B, G, R.
  f.bytes[0] = 0x10;  // B
  f.bytes[1] = 0x20;  // G
  f.bytes[2] = 0x30;  // R
  CanvasScene s = scene_of(64, 32);
  s.cells = {cell_at(1, {10, 6, 8, 4})};
  // Both upload paths: staged (real GPUs) and direct (what llvmpipe prefers).
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "direct" : "staged");
    CanvasCompositor c(gpu_, api(), 64, 32);
    c.source_textures().set_direct_uploads(direct);
    ASSERT_TRUE(c.upload_source_frame(SourceKey::own(1), f.view()));
    // The counter shows that the chosen path was really taken: one staged upload, or none when
    // uploads are direct.
    EXPECT_EQ(c.source_textures().uploads_staged(), direct ? 0u : 1u);
    Image img = render(c, s);
    EXPECT_EQ(img.at(10, 6)[0], 0x30);
    EXPECT_EQ(img.at(10, 6)[1], 0x20);
    EXPECT_EQ(img.at(10, 6)[2], 0x10);
    EXPECT_EQ(img.at(10, 6)[3], 0xFF);
    for (std::uint32_t y = 0; y < 4; ++y) {
      for (std::uint32_t x = 1; x < 8; ++x) {
        // Frame rows are tightly packed, 8 pixels of 4 bytes, so pixel (3, 2) starts at byte (2 *
        // 8 + 3) * 4 = 76.
        const std::uint8_t* p = f.bytes.data() + (y * 8 + x) * 4;
        EXPECT_EQ(img.at(10 + x, 6 + y)[0], p[2]) << x << "," << y;
        EXPECT_EQ(img.at(10 + x, 6 + y)[1], p[1]) << x << "," << y;
        EXPECT_EQ(img.at(10 + x, 6 + y)[2], p[0]) << x << "," << y;
      }
    }
  }
}

// Stripes of one pixel, black and white, with a saturated red band on the right.
Bgra stripes_with_red(std::uint32_t w, std::uint32_t h, std::uint32_t red_from) {
  Bgra f{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      if (x >= red_from) {
        f.set(x, y, 255, 0, 0);
      } else {
        const std::uint8_t v = x % 2 == 0 ? 255 : 0;
        f.set(x, y, v, v, v);
      }
    }
  }
  return f;
}

// Fixture with a striped lower window and a solid green upper one that overlaps its lower edge.
// Tests copy base_, add a blur to the copy, render it with the same compositor_ and compare with
// plain_, the picture without blur.
class BlurGlTest : public CanvasGlTest {
 protected:
  void SetUp() override {
    CanvasGlTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be checked
    // here before gpu_ and api() are used.
    if (HasFatalFailure()) return;
    compositor_ = std::make_unique<CanvasCompositor>(gpu_, api(), 1920, 1080);
    const Bgra lower = stripes_with_red(800, 500, 500);  // red from canvas x = 700
    const Bgra upper = solid_frame(300, 200, 20, 200, 40);
    ASSERT_TRUE(compositor_->upload_source_frame(SourceKey::own(1), lower.view()));
    ASSERT_TRUE(compositor_->upload_source_frame(SourceKey::own(2), upper.view()));
    base_ = scene_of(1920, 1080);
    base_.cells = {cell_at(1, {200, 200, 800, 500}, 24), cell_at(2, {600, 550, 300, 200})};
    plain_ = render(*compositor_, base_);
  }
  void TearDown() override {
    // The compositor was built on gpu_ and api(), so it goes before the base fixture tears down.
    compositor_.reset();
    CanvasGlTest::TearDown();
  }
  std::unique_ptr<CanvasCompositor> compositor_;
  CanvasScene base_;
  Image plain_;
};

TEST_F(BlurGlTest, RegionIsUniformInsideAndLeavesEverythingElse) {
  CanvasScene s = base_;
  // On whole low-resolution blocks (f = 16), ending 12 px left of the red band. (A region
  // that cuts blocks drifts by a few levels over its first σ ≈ 45 px: its partial edge
  // blocks of 1-px stripes do not average to exactly one half.)
  const Rect region{304, 304, 384, 288};
  s.cells[0].blur_rects.push_back({region, BlurStyle::Blur});
  Image blurred = render(*compositor_, s);
  EXPECT_EQ(compositor_->frame_stats().canvas_passes, 2u) << "the upper window covers the job";

  int lo = 255, hi = 0;
  double sum = 0;
  int count = 0;
  int worst_red = 0;
  // Samples start 16 px inside the region's left and top edges and stop 16 px short of its right
  // edge at 688. In y they stop at 534, 16 px above the upper window, which starts at 550.
  for (std::uint32_t y = 320; y < 534; ++y) {
    for (std::uint32_t x = 320; x < 672; ++x) {
      const std::uint8_t* p = blurred.at(x, y);
      lo = std::min<int>(lo, p[1]);
      hi = std::max<int>(hi, p[1]);
      sum += p[1];
      ++count;
      // The stripes are grey, so red and green must be equal; any of the red band mixed in would
      // raise red above green.
      worst_red = std::max(worst_red, std::abs(int{p[0]} - int{p[1]}));
    }
  }
  EXPECT_LE(hi - lo, 3);
  // Half white and half black averages to 0.5 in linear light, which encodes to about 188 in sRGB.
  // Averaging the encoded bytes would give about 128 and fail.
  EXPECT_NEAR(sum / count, 188.0, 3.0);

  EXPECT_EQ(worst_red, 0) << "colour from outside the region leaked in";

  const Rect upper = s.cells[1].frame;
  std::size_t changed_outside = 0, changed_upper = 0;
  for (std::uint32_t y = 0; y < 1080; ++y) {
    for (std::uint32_t x = 0; x < 1920; ++x) {
      // Compares all four bytes of each canvas pixel with the picture without blur. Changes inside
      // the region are expected and not counted, except where the upper window covers it (x 600 to
      // 687, y 550 to 591): there they count as changed_upper.
      const bool same = std::equal(blurred.at(x, y), blurred.at(x, y) + 4, plain_.at(x, y));
      const bool inside = x >= region.x && x < region.x + region.w && y >= region.y &&
                          y < region.y + region.h;
      const bool in_upper = x >= upper.x && x < upper.x + upper.w && y >= upper.y &&
                            y < upper.y + upper.h;
      if (!same && in_upper) ++changed_upper;
      if (!same && !inside && !in_upper) ++changed_outside;
    }
  }
  EXPECT_EQ(changed_outside, 0u);
  EXPECT_EQ(changed_upper, 0u) << "the window above the job stays crisp";
  if (changed_outside != 0 || changed_upper != 0) {
    testing::write_png(testing::image_output_dir() + "/blur_region.actual.png", blurred);
  }
}

// The frame's corner is at (200, 200), so its arc is centred at (224, 224); the centre of pixel
// (201, 201) is about 31.8 px from there, beyond the 24-px radius.
TEST_F(BlurGlTest, WholeWindowBlurWritesInsideTheRoundedFrameOnly) {
  CanvasScene s = base_;
  s.cells[0].whole_blur = BlurStyle::Blur;
  Image blurred = render(*compositor_, s);
  // The corner pixel lies outside the 24-px rounded frame: untouched.
  EXPECT_TRUE(std::equal(blurred.at(201, 201), blurred.at(201, 201) + 4, plain_.at(201, 201)));
  // Deep inside the stripes the picture is smooth.
  const std::uint8_t* a = blurred.at(400, 400);
  // Columns 400 and 401 are frame columns 200 and 201, a white and a black stripe, so without blur
  // they would differ by 255.
  const std::uint8_t* b = blurred.at(401, 400);
  EXPECT_LE(std::abs(int{a[1]} - int{b[1]}), 2);
}

TEST_F(BlurGlTest, SolidFillRegionIsOpaqueAndExact) {
  CanvasScene s = base_;
  s.cells[0].blur_rects.push_back({{300, 300, 100, 100}, BlurStyle::SolidFill});
  Image filled = render(*compositor_, s);
  // Steps of 7 reach 300, 307 and so on to 398, hitting both white and black stripes. Equal
  // colours on both show that nothing beneath shines through.
  for (std::uint32_t y = 300; y < 400; y += 7) {
    for (std::uint32_t x = 300; x < 400; x += 7) {
      EXPECT_EQ(filled.at(x, y)[0], 0x3a);
      EXPECT_EQ(filled.at(x, y)[1], 0x3d);
      EXPECT_EQ(filled.at(x, y)[2], 0x44);
    }
  }
  // Columns 299 and 400 are the first ones outside the region, which covers x from 300 up to but
  // not including 400.
  EXPECT_TRUE(std::equal(filled.at(299, 350), filled.at(299, 350) + 4, plain_.at(299, 350)));
  EXPECT_TRUE(std::equal(filled.at(400, 350), filled.at(400, 350) + 4, plain_.at(400, 350)));
}

TEST_F(CanvasGlTest, HoldingCardAndTrafficLights) {
  CanvasScene s = scene_of(1920, 1080);
  const Rgba bg{60, 90, 140, 255};
  s.theme.background = SolidBackground{bg};
  s.theme.titleBar = TitleBar{54, "Demo", true, true, {255, 255, 255, 255}};
  s.holding = true;
  s.card = HoldingCard::StartingSoon;
  CanvasCompositor c(gpu_, api(), 1920, 1080);
  Image img = render(c, s);
  // Card body (#101115 at 224) over its shadow (black at 70) over the background, in linear light.
  const float shadow_a = 70.0f / 255.0f;
  const float body_a = 224.0f / 255.0f;
  const std::uint8_t body[3] = {0x10, 0x11, 0x15};
  const std::uint8_t bgc[3] = {bg.r, bg.g, bg.b};
  for (int k = 0; k < 3; ++k) {
    // The shadow's result is encoded and decoded again because the canvas keeps 8-bit sRGB values
    // between blends; the card body is then blended over that rounded value.
    const float under = srgb_decode(srgb_encode(srgb_decode(bgc[k]) * (1 - shadow_a)));
    const float expected = srgb_decode(body[k]) * body_a + under * (1 - body_a);
    // y = 567 is the middle of the area beneath the 54-px title bar: (54 + 1080) / 2.
    EXPECT_NEAR(img.at(960, 567)[k], srgb_encode(expected), 1) << k;
  }
  const std::uint8_t lights[3][3] = {{0xff, 0x5f, 0x57}, {0xfe, 0xbc, 0x2e}, {0x28, 0xc8, 0x40}};
  // The products are cut to whole pixels: 42 * 1.35 = 56.7 gives 56 and 64 * 1.35 = 86.4 gives 86.
  // Row 27 is half the bar's height.
  const std::uint32_t xs[3] = {27, 56, 86};  // 20u, 42u, 64u with u = 1.35
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(img.at(xs[i], 27)[k], lights[i][k]) << i;
  }
  if (HasFailure()) testing::write_png(testing::image_output_dir() + "/holding_card.actual.png", img);
}

// Counts GL errors and warnings that the driver reports through the debug output.
class CountingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  int messages = 0;

 protected:
  // base_sink holds its mutex while it calls this, so the counter needs no lock of its own here.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (msg.level >= spdlog::level::warn) ++messages;
  }
  void flush_() override {}
};

// Each bad frame must be refused with an error before it can cause a GL error; the sink on the GPU
// log proves the second part.
TEST_F(CanvasGlTest, HostileFrameSizesAreRefusedWithoutGlErrors) {
  auto sink = std::make_shared<CountingSink>();
  auto logger = log_target(kLogGpu);
  logger->sinks().push_back(sink);
  CanvasCompositor c(gpu_, api(), 64, 64);
  // 400000 bytes are exactly enough for 1 x 100000 pixels of 4 bytes, so that case is not refused
  // for being short of data.
  const std::vector<std::uint8_t> bytes(400000, 0);
  struct Case {
    const char* what;
    FrameView frame;
  };
  const std::uint32_t limit = gpu_->max_texture_size();
  // A stride of 396 is less than the 400 bytes that 100 pixels need. In the last case 0x7FFFFFFF
  // rows of 4 bytes come to 8589934588, which does not fit in 32 bits.
  const Case cases[] = {
      {"1 x 100000", {1, 100000, 4, bytes}},
      {"stride smaller than the width", {100, 10, 396, bytes}},
      {"wider than the texture limit", {limit + 1, 1, (limit + 1) * 4, bytes}},
      {"height that overflows 32-bit sizes", {1, 0x7FFFFFFFu, 4, bytes}},
  };
  for (const auto& cs : cases) {
    auto r = c.upload_source_frame(SourceKey::own(1), cs.frame);
    ASSERT_FALSE(r) << cs.what;
    EXPECT_EQ(r.error().message(), "unsupported frame data") << cs.what;
  }
  // An empty frame is accepted, unlike the cases above, and the render that follows must cope with
  // a cell whose source has no pixels.
  EXPECT_TRUE(c.upload_source_frame(SourceKey::own(1), {0, 0, 0, {}}));
  CanvasScene s = scene_of(64, 64);
  s.cells = {cell_at(1, {0, 0, 32, 32})};
  render(c, s);
  // Finishes the GL work while the sink is still attached, so that errors it raises are counted.
  api().finish();
  logger->sinks().pop_back();
  EXPECT_EQ(sink->messages, 0);
}

// Provokes a GL error on purpose to show that driver messages reach the sink; without this, a
// count of zero in the test above would prove nothing.
TEST_F(CanvasGlTest, DriverErrorsReachTheGpuLog) {
  auto sink = std::make_shared<CountingSink>();
  auto logger = log_target(kLogGpu);
  logger->sinks().push_back(sink);
  gpu::Texture t = api().create_texture(gpu::Format::Rgba8Srgb, 4, 4, "probe");
  // Holds all 8 x 8 pixels, so only the 4 x 4 texture is too small, not the source data.
  const std::vector<std::uint8_t> bytes(8 * 8 * 4, 0);
  api().write_texture(t, 0, 8, 8, bytes.data(), 8);  // larger than the texture
  api().finish();
  logger->sinks().pop_back();
  api().destroy_texture(t);
  EXPECT_GE(sink->messages, 1);
}

TEST(GpuContextTest, NoDisplayIsAnAdapterError) {
  const char* display = std::getenv("DISPLAY");
  // Copied because unsetenv may invalidate the pointer that getenv returned.
  const std::string saved = display != nullptr ? display : "";
  unsetenv("DISPLAY");
  auto gpu = create_gpu_context(DisplayPlatform::X11);
  // Restored before the assertions, since a failing ASSERT would leave the test early and later
  // tests would run without a display.
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
  ASSERT_FALSE(gpu);
  EXPECT_EQ(gpu.error().kind(), CompositorError::Kind::Adapter);
  EXPECT_EQ(gpu.error().message(), "no suitable GPU adapter: cannot open the X display");
}

TEST(GpuContextTest, TwoContextsAreIndependent) {
  auto first = create_gpu_context(DisplayPlatform::Surfaceless);
  ASSERT_TRUE(first) << first.error().message();
  auto second = create_gpu_context(DisplayPlatform::Surfaceless);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_FALSE((*first)->adapter().empty());
  // The second context's thread context is made while the first context still exists, then used
  // after the first is gone.
  auto gl = (*second)->create_thread_context();
  ASSERT_TRUE(gl);
  first->reset();  // the canvas's context goes; the tool layers' must keep working
  gpu::GpuApi& api = (*gl)->api();
  gpu::Texture t = api.create_texture(gpu::Format::Rgba8Srgb, 4, 4, "canvas");
  // The pass draws nothing, so its white clear colour alone must fill the texture: 4 x 4 pixels of
  // 4 bytes make the 64 bytes read back.
  api.begin_pass(t, std::array<float, 4>{1, 1, 1, 1}, "quads");
  api.end_pass();
  auto px = api.read_texture(t);
  ASSERT_EQ(px.size(), 64u);
  EXPECT_EQ(px[0], 255);
  api.destroy_texture(t);
}

}  // namespace
}  // namespace brelvano::compositor
