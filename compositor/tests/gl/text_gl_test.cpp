/*
 * Checks that label text reaches the canvas correctly. One test renders a labelled window on the
 * GPU, replays the compositor's draw list on a CPU model with glyph coverage read straight from
 * the atlas, and compares the two images. The other marks the atlas as full between frames and
 * compares the canvas with that of a fresh compositor. The atlas and draw list are filled by
 * rendering, so a frame has to be rendered before either is read.
 */
#include <gtest/gtest.h>

#include "brelvano/compositor/canvas.hpp"
#include "support/gl_fixture.hpp"
#include "support/images.hpp"
#include "support/scenes.hpp"
#include "support/shader_model.hpp"

namespace brelvano::compositor {
namespace {

using testing::compare_images;
using testing::CpuCanvas;
using testing::Image;
using testing::scene_of;

class TextGlTest : public testing::GlTest {};

// A labelled window: the title pill with its text, over a flat background.
CanvasScene labelled_scene() {
  // The cell has no texture, so the scene can be rendered without uploading a frame.
  CanvasScene s = scene_of(480, 270);
  s.scale = 1.0f;
  s.theme.background = core::SolidBackground{{40, 60, 90, 255}};
  CanvasCell c = testing::cell_at(1, {20, 20, 440, 230});
  c.has_texture = false;
  c.label = "Quarterly report — final.xlsx";
  s.cells = {c};
  return s;
}

TEST_F(TextGlTest, LabelGoldenFromTheAtlasCoverage) {
  CanvasCompositor c(gpu_, api(), 480, 270);
  const CanvasScene s = labelled_scene();
  ASSERT_TRUE(c.render_canvas_frame(s, false, {}));
  Image actual{480, 270, c.read_canvas()};

  // Glyph quads are pixel-aligned: each pixel samples exactly one atlas texel.
  CpuCanvas cpu(480, 270);
  const GlyphAtlas& atlas = c.text().atlas();
  for (const auto& cmd : c.draw_list().quads) {
    const Quad& q = cmd.quad;
    // The CPU model draws only these three modes besides glyphs. A quad of another mode is skipped
    // and would be missing from the expected image.
    if (cmd.texture.kind != TextureRef::Kind::GlyphAtlas) {
      if (q.mode[0] == kModeRoundedRect || q.mode[0] == kModeRing || q.mode[0] == kModeShadow) {
        cpu.quad(q);
      }
      continue;
    }
    const float side = static_cast<float>(atlas.side);
    cpu.over(q.color0, q.params[2], q.params[3], [&](float x, float y) {
      // Coverage is zero outside the quad or its clip; a point exactly on an edge still counts as
      // inside.
      if (x < q.bounds[0] || y < q.bounds[1] || x > q.bounds[0] + q.bounds[2] ||
          y > q.bounds[1] + q.bounds[3] || x < q.clip[0] || y < q.clip[1] ||
          x > q.clip[0] + q.clip[2] || y > q.clip[1] + q.clip[3]) {
        return 0.0f;
      }
      // uv is a fraction of the atlas side, so uv * side is the glyph's first texel, and pixels
      // into the quad add to it one for one. From texel 40, a pixel centre 3.5 px in gives 43.5,
      // cut to texel 43.
      const auto tx = static_cast<std::uint32_t>(q.uv[0] * side + (x - q.bounds[0]));
      const auto ty = static_cast<std::uint32_t>(q.uv[1] * side + (y - q.bounds[1]));
      return atlas.pixels[std::size_t{ty} * atlas.side + tx] / 255.0f;
    });
  }
  const std::string diff = compare_images("label", actual, cpu.image(), 1);
  EXPECT_TRUE(diff.empty()) << diff;
}

TEST_F(TextGlTest, AtlasResetMidFrameStillDrawsTheRightText) {
  const CanvasScene s = labelled_scene();
  CanvasCompositor fresh(gpu_, api(), 480, 270);
  ASSERT_TRUE(fresh.render_canvas_frame(s, false, {}));
  const auto expected = fresh.read_canvas();

  CanvasCompositor c(gpu_, api(), 480, 270);
  ASSERT_TRUE(c.render_canvas_frame(s, false, {}));
  // Fill the atlas: the next new glyph finds no room and clears everything.
  GlyphAtlas& atlas = c.text().atlas();
  atlas.grow();
  atlas.grow();
  atlas.shelves.clear();
  // Leaves two rows at the bottom, too few for a new shelf of label glyphs. It is derived from
  // side, so it has to follow the grow() calls.
  atlas.next_shelf_y = atlas.side - 2;
  CanvasScene changed = s;
  changed.cells[0].label = "Quarterly report — final.xlsx ";  // same glyphs, one more space
  ASSERT_TRUE(c.render_canvas_frame(changed, false, {}));
  // Going back to the first label makes the canvas comparable byte for byte with the one rendered
  // before the atlas was disturbed.
  ASSERT_TRUE(c.render_canvas_frame(s, false, {}));
  EXPECT_EQ(c.read_canvas(), expected);

  // A reset during painting: the glyph cache is empty, the first glyph of the frame resets.
  atlas.shelves.clear();
  atlas.next_shelf_y = atlas.side - 2;
  CanvasScene other = s;
  // Z and b occur in neither earlier label, so they cannot come from glyphs already drawn and need
  // room in the full atlas.
  other.cells[0].label = "Zebra";
  ASSERT_TRUE(c.render_canvas_frame(other, false, {}));
  CanvasCompositor fresh_other(gpu_, api(), 480, 270);
  ASSERT_TRUE(fresh_other.render_canvas_frame(other, false, {}));
  EXPECT_EQ(c.read_canvas(), fresh_other.read_canvas());
}

}  // namespace
}  // namespace brelvano::compositor
