/*
 * Checks the preview at two levels: the overlay painter, which turns a PreviewFrame into a draw
 * list, and PreviewOutput, which puts such a list on a surface. The painter tests call
 * paint_preview_overlay directly and find quads by mode and geometry. The output tests go through
 * Output, which joins a StubSurface to a FakeGpu; there a view is placed, an image acquired and
 * then rendered. Results are read from the fake's records, the stored surface configurations and
 * the output's own draw list.
 */
#include <gtest/gtest.h>

#include "brelvano/compositor/preview.hpp"
#include "support/fake_gpu.hpp"

namespace brelvano::compositor {
namespace {

// Reports to counters owned by the test, because the surface itself is moved into PreviewOutput
// and can't be reached afterwards. The capabilities are a plain field, so a test can change them
// before that move.
class StubSurface final : public PresentSurface {
 public:
  SurfaceCapabilities caps{{"bgra8unorm"}, {"opaque"}, {PresentMode::Fifo, PresentMode::Immediate}};
  // Not owned, and either may stay null when a test doesn't care. What they point to must outlive
  // the surface.
  std::vector<SurfaceConfig>* configured = nullptr;
  int* presents = nullptr;
  SurfaceCapabilities capabilities() const override { return caps; }
  void configure(const SurfaceConfig& config) override {
    if (configured) configured->push_back(config);
  }
  // The default result counts as a successful acquisition; Output::frame expects it to.
  SurfaceAcquire acquire() override { return {}; }
  bool encodes_srgb() const override { return false; }
  void present() override {
    if (presents) ++*presents;
  }
};

// The output is declared last, so it is destroyed first, while the GPU and the counters its
// surface points to still exist. An Output must stay where it was built, since the surface keeps
// addresses of its members.
struct Output {
  testing::FakeGpu gpu;
  std::vector<SurfaceConfig> configured;
  int presents = 0;
  std::unique_ptr<PreviewOutput> out;

  Output() {
    auto s = std::make_unique<StubSurface>();
    s->configured = &configured;
    s->presents = &presents;
    auto made = PreviewOutput::create(std::move(s));
    EXPECT_TRUE(made) << made.error().message();
    out = std::move(*made);
    out->adopt(gpu, nullptr);
  }
  // Makes the content as large as the surface and leaves its offset at the default. The dpr
  // changes only the scale, not the pixel size.
  void place(std::uint32_t w, std::uint32_t h, float dpr = 1.0f) {
    core::PreviewViewGeometry g;
    g.pixelWidth = w;
    g.pixelHeight = h;
    g.contentWidth = static_cast<float>(w);
    g.contentHeight = static_cast<float>(h);
    g.dpr = dpr;
    out->apply_viewport(g);
  }
  // The acquisition has to come first, because render without a held image draws nothing. 77 is an
  // arbitrary canvas texture handle that FakeGpu never handed out; its blits ignore it.
  Result<> frame() {
    EXPECT_TRUE(out->acquire());
    return out->render(nullptr, gpu, 77, 1920, 1080);
  }
};

// The window id is derived from the source id, so source 1 is window 101. The icon test relies on
// this.
PreviewSource source(std::uint32_t id, Rect frame, std::string name = "Zoom") {
  PreviewSource s;
  s.source_id = id;
  s.frame = frame;
  s.app_name = std::move(name);
  s.window_id = 100 + id;
  return s;
}

// Returns pointers into the list, valid only until its quads are changed or the list goes away.
std::vector<const DrawCommand*> rings(const DrawList& list) {
  std::vector<const DrawCommand*> out;
  for (const auto& c : list.quads) {
    if (c.quad.mode[0] == kModeRing) out.push_back(&c);
  }
  return out;
}

TEST(PreviewPaint, CanvasRectanglesMapWithTheContentFactor) {
  struct Case {
    const char* name;
    std::uint32_t canvas_width;
    Rect content;
    Rect frame;
    float want_x;
    float want_w;
  };
  const Case cases[] = {
      {"600 px of a 1920 canvas: f = 0.3125", 1920, {10, 20, 600, 337.5f}, {960, 0, 480, 270}, 10 + 300, 150},
      {"canvas width 0: f = 1", 0, {10, 20, 600, 337.5f}, {50, 0, 100, 100}, 60, 100},
  };
  // In the first case f = 600 / 1920 = 0.3125, so x is 10 + 960 × 0.3125 = 310 and the width 480 ×
  // 0.3125 = 150. The content offset is added after scaling. A canvas width of 0 can't be divided
  // by, so canvas units are taken as pixels: 10 + 50 = 60.
  for (const Case& c : cases) {
    PreviewFrame frame;
    frame.canvas_width = c.canvas_width;
    frame.sources = {source(1, c.frame)};
    // Hovering is what draws the single ring, and its shape is the mapped source frame.
    frame.chrome.hover = 1u;
    TextRenderer text;
    DrawList list;
    paint_preview_overlay(frame, c.content, 1.0f, text, {}, list);
    const auto found = rings(list);
    ASSERT_EQ(found.size(), 1u) << c.name;
    EXPECT_FLOAT_EQ(found[0]->quad.shape[0], c.want_x) << c.name;
    EXPECT_FLOAT_EQ(found[0]->quad.shape[2], c.want_w) << c.name;
  }
}

TEST(PreviewPaint, ChromeInCanvasPixelsMapsLikeTheSources) {
  // A 960-px preview of a 1920 canvas: f = 0.5.
  PreviewFrame frame;
  // The canvas width is left at its default here, which the factor of 0.5 depends on.
  frame.sources = {source(1, {0, 0, 960, 540})};
  frame.chrome.rubberBand = core::RubberBand{1, {100, 200, 400, 100}};
  core::FreeformChrome ff;
  ff.cells = {{1, {200, 100, 600, 400}}};
  // Maps to x 480. The guide is one pixel wide and centred there, so its quad starts at 479.5 and
  // runs the full height of 540.
  ff.guidesX = {960};
  frame.chrome.freeform = ff;
  TextRenderer text;
  DrawList list;
  paint_preview_overlay(frame, {0, 0, 960, 540}, 1.0f, text, {}, list);
  // Found by geometry alone, so the test doesn't fix the order of the chrome. Exact comparison
  // works because halving these values loses no precision.
  bool band = false, cell = false, guide = false;
  for (const auto& c : list.quads) {
    const Vec4& s = c.quad.shape;
    if (s[0] == 50 && s[1] == 100 && s[2] == 200 && s[3] == 50) band = true;
    if (s[0] == 100 && s[1] == 50 && s[2] == 300 && s[3] == 200) cell = true;
    if (s[0] == 480 - 0.5f && s[2] == 1 && s[3] == 540) guide = true;
  }
  EXPECT_TRUE(band) << "the rubber band in canvas pixels";
  EXPECT_TRUE(cell) << "a freeform cell in canvas pixels";
  EXPECT_TRUE(guide) << "a guide at canvas x 960";
}

// The keyboard pen's marker: a white ring in a thin black one, 12 units across, at the pen's
// point mapped like any canvas position; filled red while its stroke is open.
TEST(PreviewPaint, ThePenMarkerSitsAtThePensPointInCanvasPixels) {
  struct Case {
    const char* name;
    std::optional<core::PenMarkerChrome> pen;
    Rect content;
    float scale;
    float want_x, want_y;  // the marker's centre in the surface
  };
  const Case cases[] = {
      {"no pen: no marker", std::nullopt, {0, 0, 960, 540}, 1.0f, 0, 0},
      {"the centre of a half-size preview", core::PenMarkerChrome{960, 540, false}, {0, 0, 960, 540}, 1.0f, 480, 270},
      {"content offset, f = 0.3125", core::PenMarkerChrome{192, 108, false}, {10, 20, 600, 337.5f}, 1.0f, 70, 53.75f},
      {"clipped at the left: the content starts left of the view", core::PenMarkerChrome{1920, 0, false},
       {-40, 0, 960, 540}, 1.0f, 920, 0},
      {"drawing, two device pixels a unit", core::PenMarkerChrome{960, 540, true}, {0, 0, 1920, 1080}, 2.0f, 960, 540},
  };
  // The position uses the content factor only: in the third case x = 10 + 192 × 0.3125 = 70 and y
  // = 20 + 108 × 0.3125 = 53.75. The scale affects the marker's size and not its place, so the
  // last case stays at (960, 540).
  for (const Case& c : cases) {
    PreviewFrame frame;
    frame.sources = {source(1, {0, 0, 1920, 1080})};
    frame.chrome.pen = c.pen;
    TextRenderer text;
    DrawList list;
    paint_preview_overlay(frame, c.content, c.scale, text, {}, list);
    // True when the quad's shape is a square of the given half side around the expected centre.
    const auto centred = [&](const DrawCommand& q, float radius) {
      const Vec4& s = q.quad.shape;
      return s[0] == c.want_x - radius && s[1] == c.want_y - radius && s[2] == 2 * radius && s[3] == 2 * radius;
    };
    const DrawCommand* white = nullptr;
    const DrawCommand* black = nullptr;
    const DrawCommand* dot = nullptr;
    for (const auto& q : list.quads) {
      // The three parts share a centre and are told apart by mode and half side: 5, 6.5 and 4
      // units, or 10, 13 and 8 px at scale 2.
      if (q.quad.mode[0] == kModeRing && centred(q, 5 * c.scale)) white = &q;
      if (q.quad.mode[0] == kModeRing && centred(q, 6.5f * c.scale)) black = &q;
      if (q.quad.mode[0] == kModeRoundedRect && centred(q, 4 * c.scale)) dot = &q;
    }
    if (!c.pen) {
      EXPECT_TRUE(white == nullptr && black == nullptr && dot == nullptr) << c.name;
      continue;
    }
    ASSERT_NE(white, nullptr) << c.name;
    ASSERT_NE(black, nullptr) << c.name;
    EXPECT_FLOAT_EQ(white->quad.params[1], 2 * c.scale) << c.name << ": the white ring's width";
    EXPECT_FLOAT_EQ(black->quad.params[1], c.scale) << c.name << ": the black edge's width";
    EXPECT_EQ(white->quad.color0, linear_rgba(0xFFFFFFFFu)) << c.name;
    EXPECT_EQ(black->quad.color0, linear_rgba(0xFF000000u)) << c.name;
    // Inside the preview element only.
    EXPECT_EQ(white->quad.clip, (Vec4{c.content.x, c.content.y, c.content.w, c.content.h})) << c.name;
    // Checked in both directions: the dot is there while drawing and absent otherwise.
    EXPECT_EQ(dot != nullptr, c.pen->drawing) << c.name << ": the red dot while drawing";
    if (dot != nullptr) {
      // Red is the low byte, EE; green and blue are 33.
      EXPECT_EQ(dot->quad.color0, linear_rgba(0xFF3333EEu)) << c.name;
    }
    // Over every mark of the source: the black edge is the last quad drawn.
    EXPECT_EQ(black, &list.quads.back()) << c.name;
  }
}

TEST(PreviewPaint, ASourceUnderOnePixelDrawsNothing) {
  PreviewFrame frame;
  // 2.56 canvas px at f = 0.3125 is 0.8 device px.
  frame.sources = {source(1, {0, 0, 2.56f, 500})};
  // Every mark that could be drawn on the source is switched on, so an empty list shows that the
  // source was skipped as a whole. One thin side is enough: the height is still 500 × 0.3125 =
  // 156.25 px.
  frame.boost = 1u;
  frame.chrome.hover = 1u;
  frame.chrome.keyFocus = 1u;
  frame.chrome.front = core::FrontButtonChrome{1, true, true};
  TextRenderer text;
  DrawList list;
  paint_preview_overlay(frame, {0, 0, 600, 337.5f}, 1.0f, text, {}, list);
  EXPECT_TRUE(list.quads.empty());
}

TEST(PreviewPaint, NameTiles) {
  // The letter is the first whole character in upper case, not the first byte, so a two-byte é
  // survives. An empty name gives a question mark.
  EXPECT_EQ(name_tile_letter("zoom"), "Z");
  EXPECT_EQ(name_tile_letter(""), "?");
  EXPECT_EQ(name_tile_letter("éclair"), "É");
  // The colour depends on the name alone, so an app keeps its tile colour from one frame to the
  // next.
  EXPECT_EQ(name_tile_colour("Slack"), name_tile_colour("Slack"));
  EXPECT_NE(name_tile_colour("Slack"), name_tile_colour("Zoom"));
  // h = 0: (C, 0, 0) → bytes round(0.651 × 255) for red, round(0.189 × 255) for green and blue.
  EXPECT_EQ(name_tile_colour(""), 0xFF3030A6u);
}

TEST(PreviewPaint, IconOrNameTileInTheChip) {
  PreviewFrame frame;
  frame.sources = {source(1, {0, 0, 1920, 1080})};
  TextRenderer text;
  DrawList without;
  paint_preview_overlay(frame, {0, 0, 960, 540}, 1.0f, text, {}, without);
  DrawList with;
  // The icon is looked up by window id: 101 is the window that source() gives to source 1.
  paint_preview_overlay(frame, {0, 0, 960, 540}, 1.0f, text, {{101, 5}}, with);
  const auto icon_quads = [](const DrawList& l) {
    int n = 0;
    for (const auto& c : l.quads) n += c.texture.kind == TextureRef::Kind::Icon;
    return n;
  };
  EXPECT_EQ(icon_quads(without), 0);
  EXPECT_EQ(icon_quads(with), 1);
}

TEST(PreviewPaint, PaletteFollowsAccentAndLook) {
  PreviewFrame frame;
  // The accent decides the text colour on it: white over this darker green, near black over the
  // light grey below. The last argument picks the light look, which changes the backdrop.
  apply_preview_palette(frame, 0xFF5A8E1Eu, false);
  EXPECT_EQ(frame.on_accent, 0xFFFFFFFFu);
  EXPECT_EQ(frame.backdrop, 0xFF120F0Eu);
  apply_preview_palette(frame, 0xFFE0E0E0u, true);
  EXPECT_EQ(frame.on_accent, 0xFF141110u);
  EXPECT_EQ(frame.backdrop, 0xFFF3F0EFu);
  EXPECT_EQ(frame.highlight, 0xFFC09F1Au);
}

TEST(PreviewDashes, DashesAndEmptyLines) {
  DrawList list;
  // Dashes of 3 with gaps of 1 start at 0, 4 and 8. The third would end at 11 and is cut to 2 so
  // that the line ends at 10.
  draw_dashed_line(list, true, 0, 0, 10, 3, 1, 1, 0xFFFFFFFFu, kNoClip);
  ASSERT_EQ(list.quads.size(), 3u);
  EXPECT_FLOAT_EQ(list.quads[2].quad.shape[0], 8);
  EXPECT_FLOAT_EQ(list.quads[2].quad.shape[2], 2) << "the last dash stops at the length";
  list.clear();
  // A zero or negative length adds no quad. The list is emptied first because drawing appends to
  // it.
  draw_dashed_line(list, false, 0, 0, 0, 3, 1, 1, 0xFFFFFFFFu, kNoClip);
  draw_dashed_line(list, false, 0, 0, -4, 3, 1, 1, 0xFFFFFFFFu, kNoClip);
  EXPECT_TRUE(list.quads.empty());
}

TEST(PreviewOutputTest, OpaqueSurfacesClearToTheBackdrop) {
  struct Case {
    bool light;
    std::uint32_t backdrop;
  };
  for (const Case& c : {Case{false, 0xFF120F0Eu}, Case{true, 0xFFF3F0EFu}}) {
    // A fresh output for each look, so the counts of passes, blits and presents start from zero.
    Output o;
    PreviewFrame frame;
    apply_preview_palette(frame, 0xFF5A8E1Eu, c.light);
    o.out->set_frame(frame);
    o.place(320, 180);
    ASSERT_TRUE(o.frame());
    EXPECT_FALSE(o.out->transparent());
    ASSERT_EQ(o.gpu.passes.size(), 1u);
    ASSERT_TRUE(o.gpu.passes[0].clear_colour);
    // The clear colour is handed over in linear light, so the packed backdrop is converted before
    // comparing.
    const auto want = linear_rgba(c.backdrop);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ((*o.gpu.passes[0].clear_colour)[i], want[i]) << c.light;
    EXPECT_EQ(o.gpu.blits, 1);
    EXPECT_EQ(o.presents, 1);
  }
}

TEST(PreviewOutputTest, CreationChoicesAndFailures) {
  std::vector<SurfaceConfig> configured;
  auto s = std::make_unique<StubSurface>();
  s->configured = &configured;
  auto made = PreviewOutput::create(std::move(s));
  ASSERT_TRUE(made);
  // Creation configures the surface once, at a width of 1, as no placement is known yet.
  ASSERT_EQ(configured.size(), 1u);
  EXPECT_EQ(configured[0].width, 1u);
  // Immediate is preferred although the stub lists Fifo first.
  EXPECT_EQ(configured[0].present_mode, PresentMode::Immediate);
  // The surface format isn't an sRGB one, so its sRGB counterpart is requested as a view format.
  EXPECT_EQ(configured[0].view_formats, std::vector<std::string>{"bgra8unorm-srgb"});

  auto none = std::make_unique<StubSurface>();
  // Without a format there is nothing to configure, so creation returns an error instead of an
  // output.
  none->caps.formats.clear();
  auto failed = PreviewOutput::create(std::move(none));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "failed to create surface: preview surface reports no formats");
}

TEST(PreviewOutputTest, TenThousandQuadsGrowTheBufferTo16384) {
  Output o;
  EXPECT_EQ(o.out->instance_capacity(), 256u);
  PreviewFrame frame;
  PreviewSource s = source(1, {0, 0, 1920, 1080});
  s.app_name.clear();
  // Each region needs at least one quad. Doubling from 256 passes 8192, which is too small, and
  // stops at 16384; two quads a region would need 32768 and fail the last check.
  for (std::uint32_t i = 0; i < 10000; ++i) s.blur_regions.push_back({i, {0.1f, 0.1f, 0.2f, 0.2f}, false});
  frame.sources = {s};
  o.out->set_frame(frame);
  o.place(960, 540);
  ASSERT_TRUE(o.frame());
  EXPECT_GE(o.out->draw_list().quads.size(), 10000u);
  EXPECT_EQ(o.out->instance_capacity(), 16384u);
}

TEST(PreviewOutputTest, AnAtlasResetPaintsTheFrameAgain) {
  Output o;
  PreviewFrame frame;
  frame.chrome.hint = "Drag to draw a blur region";
  o.out->set_frame(frame);
  o.place(960, 540);
  // A full atlas at its largest side: the first glyph resets it.
  GlyphAtlas& atlas = o.out->text().atlas();
  // The atlas is grown before the block is taken, so that 4090 × 4090 fits and no further growth
  // can make room for a glyph.
  atlas.grow();
  atlas.grow();
  ASSERT_TRUE(atlas.allocate(4090, 4090));
  ASSERT_TRUE(o.frame());
  int pictures = 0, glyphs = 0;
  for (const auto& c : o.out->draw_list().quads) {
    // The canvas picture is one quad per painting. If the first painting's quads weren't dropped
    // before the second, two would be counted.
    pictures += c.texture.kind == TextureRef::Kind::ComposedCanvas;
    glyphs += c.texture.kind == TextureRef::Kind::GlyphAtlas;
  }
  EXPECT_EQ(pictures, 1) << "one painting in the list";
  EXPECT_GT(glyphs, 0);
  EXPECT_GE(o.out->text().glyph_cache_size(), 1u);
  EXPECT_FALSE(o.out->text().atlas_reset) << "the second painting fitted";
}

TEST(PreviewOutputTest, PlacementResizesAtTheNextAcquisition) {
  Output o;
  o.place(600, 400, 2.0f);
  // Placing only marks the change. The surface is reconfigured by the acquisition inside frame(),
  // before the image is drawn on.
  EXPECT_TRUE(o.out->held().reconfigure_pending);
  ASSERT_TRUE(o.frame());
  EXPECT_EQ(o.configured.back().width, 600u);
  EXPECT_EQ(o.configured.back().height, 400u);
  EXPECT_FLOAT_EQ(o.out->scale(), 2.0f);
  const auto before = o.configured.size();
  o.place(600, 400, 2.0f);
  EXPECT_FALSE(o.out->held().reconfigure_pending) << "the same size reconfigures nothing";
  ASSERT_TRUE(o.frame());
  EXPECT_EQ(o.configured.size(), before);
}

TEST(PreviewOutputTest, NoHeldImageDrawsNothing) {
  Output o;
  // Called without acquire() on purpose. It reports success, so a missing image is not treated as
  // an error.
  ASSERT_TRUE(o.out->render(nullptr, o.gpu, 77, 1920, 1080));
  EXPECT_EQ(o.presents, 0);
  EXPECT_TRUE(o.gpu.passes.empty());
}

}  // namespace
}  // namespace brelvano::compositor
