/*
 * Draws canvases into EGL pbuffer surfaces and reads back the bytes each surface last received.
 * Two tests go through CanvasCompositor: a source frame is uploaded under a key, a scene places it
 * in a cell, and render_scene draws the canvas and hands it to a list of outputs. The remaining
 * test skips the compositor and gives PresentTarget a texture written by hand. Surfaces are moved
 * into their outputs, so the tests take a raw pointer first and read last_image() through it while
 * the output lives.
 */
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "brelvano/compositor/egl_surface.hpp"
#include "brelvano/compositor/preview.hpp"
#include "support/frames.hpp"
#include "support/gl_fixture.hpp"
#include "support/scenes.hpp"

namespace brelvano::compositor {
namespace {

using testing::cell_at;
using testing::scene_of;

class PresentGlTest : public testing::GlTest {};

TEST_F(PresentGlTest, LetterboxedCanvasInAPbufferSurface) {
  CanvasCompositor compositor(gpu_, api(), 320, 180);
  // The three channel values differ, so swapping red and blue anywhere between frame, canvas and
  // surface fails the checks below.
  const testing::Bgra frame = testing::solid_frame(320, 180, 220, 160, 40);
  ASSERT_TRUE(compositor.upload_source_frame(SourceKey::own(1), frame.view()));
  CanvasScene scene = scene_of(320, 180);
  scene.cells = {cell_at(1, {0, 0, 320, 180})};

  auto surface = EglPbufferSurface::create(*gl_, 320, 320);
  ASSERT_TRUE(surface) << surface.error().message();
  // Taken before the move: from the next statement on the target owns the surface, and this
  // pointer is valid only while the target lives.
  EglPbufferSurface* pbuffer = surface->get();
  auto target = PresentTarget::create(std::move(*surface), 320, 320, false);
  ASSERT_TRUE(target) << target.error().message();
  CanvasOutput* outputs[] = {target->get()};
  ASSERT_TRUE(compositor.render_scene(scene, outputs));
  EXPECT_EQ((*target)->stats().presented, 1u);

  const auto& img = pbuffer->last_image();
  ASSERT_EQ(img.size(), 320u * 320u * 4u);
  // Rows are packed without padding, four bytes per pixel: (160, 71) starts at (71 * 320 + 160) *
  // 4 = 91520.
  auto px = [&](std::uint32_t x, std::uint32_t y) { return img.data() + (y * 320 + x) * 4; };
  // 320 × 180 in 320 × 320: bars of 70 px above and below.
  for (std::uint32_t y : {0u, 69u, 251u, 319u}) {
    // The canvas fills rows 70 to 249, so 69 is the last bar row above it and 251 the second one
    // below.
    EXPECT_EQ(px(160, y)[0], 0) << y;
    EXPECT_EQ(px(160, y)[1], 0) << y;
  }
  // The centre shows the canvas centre in sRGB bytes, not a dark linear image.
  EXPECT_NEAR(px(160, 160)[0], 220, 1);
  EXPECT_NEAR(px(160, 160)[1], 160, 1);
  EXPECT_NEAR(px(160, 160)[2], 40, 1);
  // Row 71 is the second row of the picture; with row 69 it pins down the upper edge.
  EXPECT_NEAR(px(160, 71)[0], 220, 1);

  // A resize is applied before the next acquisition.
  (*target)->resize(640, 180);
  // The new size reaches the pbuffer during this render, so its width is checked afterwards. At
  // 640 × 180 the canvas keeps its scale and gets bars of 160 px left and right: column 10 is bar,
  // column 320 is picture.
  ASSERT_TRUE(compositor.render_scene(scene, outputs));
  EXPECT_EQ(pbuffer->width(), 640u);
  const auto& wide = pbuffer->last_image();
  EXPECT_EQ(wide[(90 * 640 + 10) * 4], 0);  // pillar box on the left
  EXPECT_NEAR(wide[(90 * 640 + 320) * 4], 220, 1);
}

// Shown unscaled, the canvas's stored bytes reach the surface unchanged, every value of every
// channel: no sampling, no sRGB decode and encode again. Bars at whole pixels stay black.
TEST_F(PresentGlTest, AnUnscaledPresentCopiesTheCanvasBytesUnchanged) {
  // With 256 columns and rows, red and green each run through every byte value. Blue does so
  // within each row, because XOR with a fixed number only reorders the 256 values of x; at x = 5,
  // y = 3 it is 5 ^ 21 = 16.
  constexpr std::uint32_t kSide = 256;
  std::vector<std::uint8_t> bytes(std::size_t{kSide} * kSide * 4);
  for (std::uint32_t y = 0; y < kSide; ++y) {
    for (std::uint32_t x = 0; x < kSide; ++x) {
      std::uint8_t* p = bytes.data() + (std::size_t{y} * kSide + x) * 4;
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(x ^ (y * 7));
      p[3] = 255;
    }
  }
  const gpu::Texture canvas = api().create_texture(gpu::Format::Rgba8Srgb, kSide, kSide, "canvas");
  api().write_texture(canvas, 0, kSide, kSide, bytes.data(), kSide);
  // Shows that the texture holds the pattern before anything is presented, so a later difference
  // comes from the present step.
  ASSERT_EQ(api().read_texture(canvas), bytes);
  for (const std::uint32_t width : {kSide, kSide + 44}) {
    auto surface = EglPbufferSurface::create(*gl_, width, kSide);
    ASSERT_TRUE(surface) << surface.error().message();
    EglPbufferSurface* pbuffer = surface->get();
    auto target = PresentTarget::create(std::move(*surface), width, kSide, false);
    ASSERT_TRUE(target) << target.error().message();
    ASSERT_TRUE((*target)->render(gpu_.get(), api(), canvas, kSide, kSide));
    const auto& img = pbuffer->last_image();
    ASSERT_EQ(img.size(), std::size_t{width} * kSide * 4);
    // For a width of 300 this is 22: columns 22 to 277 show the canvas, the rest is bar. The extra
    // width has to be even, or the bars would not be whole pixels.
    const std::uint32_t bar = (width - kSide) / 2;
    std::size_t differing = 0;
    for (std::uint32_t y = 0; y < kSide; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t* got = img.data() + (std::size_t{y} * width + x) * 4;
        const bool inside = x >= bar && x < bar + kSide;
        const std::uint8_t black[4] = {0, 0, 0, 255};
        // Surface column x shows canvas column x - bar, so with a bar of 22 column 30 must match
        // column 8. The subtraction is evaluated only inside the picture, where x is at least bar.
        const std::uint8_t* want = inside ? bytes.data() + (std::size_t{y} * kSide + x - bar) * 4 : black;
        // All four bytes must match exactly. Counting first gives one failure per width instead of
        // up to 76800.
        if (!std::equal(got, got + 4, want)) ++differing;
      }
    }
    EXPECT_EQ(differing, 0u) << width << " wide";
  }
  api().destroy_texture(canvas);
}

// The Studio preview holds its image from before the canvas is drawn until its own render,
// and the Presenter presents in between: both still show the frame.
TEST_F(PresentGlTest, ThePreviewHeldAcrossThePresentersPresentGetsTheFrameToo) {
  CanvasCompositor compositor(gpu_, api(), 320, 180);
  const testing::Bgra frame = testing::solid_frame(320, 180, 220, 160, 40);
  ASSERT_TRUE(compositor.upload_source_frame(SourceKey::own(1), frame.view()));
  CanvasScene scene = scene_of(320, 180);
  scene.cells = {cell_at(1, {0, 0, 320, 180})};

  auto presenter_surface = EglPbufferSurface::create(*gl_, 320, 180);
  ASSERT_TRUE(presenter_surface) << presenter_surface.error().message();
  EglPbufferSurface* presenter_pbuffer = presenter_surface->get();
  auto presenter = PresentTarget::create(std::move(*presenter_surface), 320, 180, false);
  ASSERT_TRUE(presenter) << presenter.error().message();

  auto preview_surface = EglPbufferSurface::create(*gl_, 1, 1);
  ASSERT_TRUE(preview_surface) << preview_surface.error().message();
  EglPbufferSurface* preview_pbuffer = preview_surface->get();
  auto preview = PreviewOutput::create(std::move(*preview_surface));
  ASSERT_TRUE(preview) << preview.error().message();
  (*preview)->adopt(api(), gl_.get());
  core::PreviewViewGeometry place;
  // Half the canvas in each direction, so the aspect ratio is the same and the picture fits
  // without bars.
  place.w = place.contentWidth = 160;
  place.h = place.contentHeight = 90;
  place.pixelWidth = 160;
  place.pixelHeight = 90;
  (*preview)->apply_viewport(place);

  // The preview takes its image here, and the presenter stands first in the list below. That puts
  // the presenter's present between the preview's acquisition and its render, which is the case
  // under test.
  ASSERT_TRUE((*preview)->acquire());
  CanvasOutput* outputs[] = {presenter->get(), preview->get()};
  ASSERT_TRUE(compositor.render_scene(scene, outputs));
  EXPECT_EQ((*presenter)->stats().presented, 1u);
  EXPECT_EQ((*preview)->presented(), 1u);

  const auto centre = [](const EglPbufferSurface& s) {
    const auto& img = s.last_image();
    // For 160 × 90 the centre starts at (45 * 160 + 80) * 4 = 29120. An image too short for that,
    // such as an empty one, yields zeros, so the colour checks fail instead of reading past the
    // end.
    const std::size_t at = (static_cast<std::size_t>(s.height() / 2) * s.width() + s.width() / 2) * 4;
    return img.size() > at + 2 ? std::array<int, 3>{img[at], img[at + 1], img[at + 2]} : std::array<int, 3>{};
  };
  EXPECT_EQ(presenter_pbuffer->width(), 320u);
  for (const auto* s : {presenter_pbuffer, preview_pbuffer}) {
    const auto px = centre(*s);
    EXPECT_NEAR(px[0], 220, 2) << s->width() << "x" << s->height();
    EXPECT_NEAR(px[1], 160, 2) << s->width() << "x" << s->height();
    EXPECT_NEAR(px[2], 40, 2) << s->width() << "x" << s->height();
  }
}

}  // namespace
}  // namespace brelvano::compositor
