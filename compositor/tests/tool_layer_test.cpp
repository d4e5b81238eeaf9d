/*
 * Covers the tool layer from surface setup through painting to presenting. The create tests feed
 * surface capabilities in and read back the chosen configuration or the error. The paint tests
 * skip the surface and inspect the quads that a scene turns into, whose order is the drawing
 * order. The render and lifecycle tests script what the surface returns for each frame and count
 * configures, presents and blits. Those counts run on through a test, so each expectation depends
 * on the steps before it.
 */
#include <deque>

#include <gtest/gtest.h>

#include "brelvano/compositor/tool_layer.hpp"
#include "support/fake_gpu.hpp"

namespace brelvano::compositor {
namespace {

// Plays back queued acquire results in order. Configures and presents are recorded through
// pointers to storage the test owns, since the surface itself is moved into the layer and is
// destroyed with it, or when creation fails.
class ScriptedSurface final : public PresentSurface {
 public:
  SurfaceCapabilities caps{{"bgra8unorm"}, {"opaque", "premultiplied"}, {PresentMode::Fifo, PresentMode::Immediate}};
  bool default_config = true;
  std::deque<SurfaceAcquire> script;
  std::vector<SurfaceConfig>* configured = nullptr;
  int* presents = nullptr;

  SurfaceCapabilities capabilities() const override { return caps; }
  bool has_default_config() const override { return default_config; }
  void configure(const SurfaceConfig& config) override {
    if (configured) configured->push_back(config);
  }
  SurfaceAcquire acquire() override {
    // With nothing queued, a default SurfaceAcquire is returned, which the render tests rely on as
    // a usable image. A test therefore scripts only the frames that should go differently.
    if (script.empty()) return {};
    auto next = script.front();
    script.pop_front();
    return next;
  }
  bool encodes_srgb() const override { return false; }
  void present() override {
    if (presents) ++*presents;
  }
};

// Members are destroyed in reverse order, so the layer and the surface it owns go before the gpu,
// configured and presents they refer to. Keep layer declared after those.
struct Layer {
  testing::FakeGpu gpu;
  std::vector<SurfaceConfig> configured;
  int presents = 0;
  // Not owned: it points at the surface held by the layer, so it is good only while the layer
  // lives.
  ScriptedSurface* surface = nullptr;
  std::unique_ptr<ToolLayer> layer;

  explicit Layer(std::uint32_t w = 200, std::uint32_t h = 100) {
    auto s = std::make_unique<ScriptedSurface>();
    s->configured = &configured;
    s->presents = &presents;
    // Taken before the move, because s is null afterwards.
    surface = s.get();
    auto made = create_tool_layer(nullptr, gpu, std::move(s), w, h);
    EXPECT_TRUE(made) << made.error().message();
    // EXPECT_TRUE does not stop the constructor, so after a failed creation layer stays null.
    if (made) layer = std::move(*made);
  }
};

// Creates a 64 × 32 layer. The capabilities have to be set before the call, because creation reads
// them and configures the surface straight away.
Result<std::unique_ptr<ToolLayer>> make_with(const SurfaceCapabilities& caps, testing::FakeGpu& gpu,
                                             std::vector<SurfaceConfig>& configured, bool default_config = true) {
  auto s = std::make_unique<ScriptedSurface>();
  s->caps = caps;
  s->default_config = default_config;
  s->configured = &configured;
  return create_tool_layer(nullptr, gpu, std::move(s), 64, 32);
}

TEST(ToolLayerCreate, FormatAlphaAndPresentModeSelection) {
  struct Case {
    SurfaceCapabilities caps;
    std::string format;
    std::vector<std::string> view_formats;
    std::string render_format;
    std::string alpha;
    PresentMode present;
  };
  const std::vector<std::string> pre{"premultiplied"};
  // An sRGB format is taken when offered and needs no extra view; plain bgra8unorm is configured
  // as is and rendered through an sRGB view; rgba16float is used directly. Premultiplied alpha
  // wins even when listed last, with inherit or postmultiplied accepted in its absence, and opaque
  // is passed over. Immediate beats Fifo wherever it stands in the list.
  const Case cases[] = {
      {{{"bgra8unorm", "bgra8unorm-srgb"}, pre, {PresentMode::Fifo}},
       "bgra8unorm-srgb", {}, "bgra8unorm-srgb", "premultiplied", PresentMode::Fifo},
      {{{"bgra8unorm"}, pre, {PresentMode::Fifo, PresentMode::Immediate}},
       "bgra8unorm", {"bgra8unorm-srgb"}, "bgra8unorm-srgb", "premultiplied", PresentMode::Immediate},
      {{{"rgba16float"}, pre, {PresentMode::Fifo}}, "rgba16float", {}, "rgba16float", "premultiplied", PresentMode::Fifo},
      {{{"bgra8unorm"}, {"opaque", "postmultiplied", "premultiplied"}, {PresentMode::Fifo}},
       "bgra8unorm", {"bgra8unorm-srgb"}, "bgra8unorm-srgb", "premultiplied", PresentMode::Fifo},
      {{{"bgra8unorm"}, {"opaque", "inherit"}, {PresentMode::Fifo}},
       "bgra8unorm", {"bgra8unorm-srgb"}, "bgra8unorm-srgb", "inherit", PresentMode::Fifo},
      {{{"bgra8unorm"}, {"opaque", "postmultiplied"}, {PresentMode::Immediate, PresentMode::Fifo}},
       "bgra8unorm", {"bgra8unorm-srgb"}, "bgra8unorm-srgb", "postmultiplied", PresentMode::Immediate},
  };
  for (const auto& c : cases) {
    testing::FakeGpu gpu;
    std::vector<SurfaceConfig> configured;
    auto layer = make_with(c.caps, gpu, configured);
    ASSERT_TRUE(layer) << layer.error().message();
    const SurfaceConfig& config = (*layer)->config();
    EXPECT_EQ(config.format, c.format);
    EXPECT_EQ(config.view_formats, c.view_formats) << c.format;
    EXPECT_EQ((*layer)->render_format(), c.render_format);
    EXPECT_EQ(config.alpha_mode, c.alpha);
    EXPECT_EQ(config.present_mode, c.present);
    ASSERT_EQ(configured.size(), 1u) << "configured before create returns";
    EXPECT_EQ(configured[0].width, 64u);
    EXPECT_EQ(configured[0].height, 32u);
  }
}

TEST(ToolLayerCreate, TheThreeSurfaceFailures) {
  struct Case {
    SurfaceCapabilities caps;
    bool default_config;
    std::string text;
  };
  // Failures come from an empty format list, from alpha modes without a transparent one, and from
  // a missing default configuration. The mode "auto" does not count as transparent, and the
  // message lists the modes the surface offered.
  const Case cases[] = {
      {{{}, {"premultiplied"}, {PresentMode::Fifo}}, true, "failed to create surface: surface reports no formats"},
      {{{"bgra8unorm"}, {"opaque"}, {PresentMode::Fifo}},
       true,
       "failed to create surface: surface can't be transparent (alpha modes [opaque])"},
      {{{"bgra8unorm"}, {"opaque", "auto"}, {PresentMode::Fifo}},
       true,
       "failed to create surface: surface can't be transparent (alpha modes [opaque, auto])"},
      {{{"bgra8unorm"}, {"premultiplied"}, {PresentMode::Fifo}},
       false,
       "failed to create surface: surface unsupported by adapter"},
  };
  for (const auto& c : cases) {
    testing::FakeGpu gpu;
    std::vector<SurfaceConfig> configured;
    auto layer = make_with(c.caps, gpu, configured, c.default_config);
    ASSERT_FALSE(layer);
    EXPECT_EQ(layer.error().kind(), CompositorError::Kind::Surface);
    EXPECT_EQ(layer.error().message(), c.text);
    // The checks come before the surface is configured and before any buffer is made, so a failed
    // creation has nothing to undo.
    EXPECT_TRUE(configured.empty());
    EXPECT_TRUE(gpu.buffers.empty()) << "nothing stays allocated";
  }
}

// Paint geometry, on the draw list alone.
struct Painted {
  DrawList list;
  TextRenderer text;
  InkScratch points;
  // Clears the list first, so the counts after a call describe that paint alone and one Painted
  // can serve many cases.
  void paint(const ToolLayerScene& scene, std::uint32_t w = 400, std::uint32_t h = 300) {
    list.clear();
    paint_tool_layer(scene, w, h, text, points, list);
  }
  std::size_t count(QuadMode mode) const {
    return std::count_if(list.quads.begin(), list.quads.end(), [&](const DrawCommand& c) { return c.quad.mode[0] == mode; });
  }
  // Solid quads of exactly this width and height.
  std::size_t solids(float w, float h) const {
    return std::count_if(list.quads.begin(), list.quads.end(), [&](const DrawCommand& c) {
      // Exact float comparison works because callers pass the same product the painter arrives at,
      // such as 18 * s.
      return c.quad.mode[0] == kModeRoundedRect && c.quad.shape[2] == w && c.quad.shape[3] == h;
    });
  }
  // Text is drawn from the atlas, so in these scenes any atlas quad means that the label was
  // painted.
  bool has_label() const { return count(kModeAtlas) > 0; }
};

ToolLayerScene region_scene(Rect rect, float scale, bool armed) {
  ToolLayerScene scene;
  scene.scale = scale;
  scene.armed = armed;
  // The armed flag goes to the region as well as to the scene: the scene's brings the frame around
  // the canvas, the region's the close button.
  scene.regions.push_back({rect, false, false, false, armed});
  return scene;
}

TEST(ToolLayerPaint, RegionLabelAndCloseButtonThresholds) {
  Painted p;
  const float s = 2.0f;
  const float tw = p.text.measure_text("Hidden from viewers", FontWeight::SemiBold, 11 * s);
  // Rebuilds the painter's width limit from the same text measurement, so the cases hold for
  // whatever the font measures. The label is the text plus 14s, rounded to whole pixels, and needs
  // 4s free on either side.
  const float label = std::round(tw + 14 * s);
  const float unarmed_width = 4 * s + label + 4 * s;
  struct Case {
    float w, h;
    bool armed;
    bool label;
    bool close;
  };
  // At s = 2 the label needs a height of 26s = 52, so 52 shows it and 51 does not. One pixel less
  // than the computed width also drops it. When armed, the extra 44 px decide: +43 still fails and
  // +44 passes. The close button has its own limit and can appear without a label.
  const Case cases[] = {
      {unarmed_width, 60, false, true, false},
      {unarmed_width, 52, false, true, false},
      {unarmed_width, 51, false, false, false},
      {unarmed_width - 1, 60, false, false, false},
      // Armed: 22s = 44 px more width for the label.
      {unarmed_width, 60, true, false, true},
      {unarmed_width + 43, 60, true, false, true},
      {unarmed_width + 44, 60, true, true, true},
      // The close button needs 22s on both sides.
      {44, 44, true, false, true},
      {43, 44, true, false, false},
      {44, 43, true, false, false},
  };
  for (const auto& c : cases) {
    p.paint(region_scene({10, 10, c.w, c.h}, s, c.armed), 1000, 600);
    EXPECT_EQ(p.has_label(), c.label) << c.w << "x" << c.h << (c.armed ? " armed" : "");
    // The close button is recognised by its size, 18s = 36 px square, which none of the regions in
    // the table share.
    EXPECT_EQ(p.solids(18 * s, 18 * s), c.close ? 1u : 0u) << c.w << "x" << c.h << (c.armed ? " armed" : "");
  }
}

TEST(ToolLayerPaint, StripesRingsAndTinyRegions) {
  Painted p;
  // A 9s square at s = 1: stripes at t = -9 and 0, each a light and a dark segment.
  p.paint(region_scene({20, 20, 9, 9}, 1.0f, false));
  EXPECT_EQ(p.count(kModeSegment), 4u);
  EXPECT_EQ(p.count(kModeRing), 2u) << "shadow and border";
  p.paint(region_scene({20, 20, 100, 30}, 1.0f, false));
  // t = -30 + 9k below 100: k = 0..14.
  EXPECT_EQ(p.count(kModeSegment), 30u);
  // 0.9 px wide or high: nothing at all, not even the border.
  p.paint(region_scene({20, 20, 0.9f, 50}, 1.0f, true));
  // The region adds nothing at this width, so the two quads left are the wash and the ring that an
  // armed scene gets.
  EXPECT_TRUE(p.list.quads.size() == 2u) << "only the armed frame";
  p.paint(region_scene({20, 20, 50, 0.9f}, 1.0f, false));
  EXPECT_TRUE(p.list.quads.empty());
  // Hovered borders are 2s wide, else 1.5s.
  ToolLayerScene hovered = region_scene({20, 20, 100, 100}, 2.0f, false);
  hovered.regions[0].hovered = true;
  p.paint(hovered);
  std::vector<float> thickness;
  for (const auto& c : p.list.quads) {
    if (c.quad.mode[0] == kModeRing) thickness.push_back(c.quad.params[1]);
  }
  // Hovered at s = 2, the border is 2 × 2 = 4 px, where an unhovered one would be 3. The shadow
  // ring comes first in the list and is 2 px thicker, 6.
  EXPECT_EQ(thickness, (std::vector<float>{2 + 4, 4}));
}

TEST(ToolLayerPaint, DragDashesBandsAndEmptyDrags) {
  Painted p;
  ToolLayerScene scene;
  scene.scale = 1.0f;
  scene.drag = Rect{50, 50, 10, 10};
  p.paint(scene);
  std::vector<float> top;
  for (const auto& c : p.list.quads) {
    // Picks out the top edge by its y and its 1.5 px thickness. The fill and the side dashes also
    // start at y = 50 but differ in height.
    if (c.quad.shape[1] == 50 && c.quad.shape[3] == 1.5f) top.push_back(c.quad.shape[2]);
  }
  // The 10 px edge gets one full 4.5 px dash and a shorter one of 2.5 px, leaving 3 px of it bare.
  EXPECT_EQ(top, (std::vector<float>{4.5f, 2.5f}));
  // 4 bands, the fill, 2 dashes on each of the four edges.
  EXPECT_EQ(p.list.quads.size(), 4u + 1u + 8u);
  // A drag without width or without height paints nothing at all, not even the bands around it.
  for (Rect empty : {Rect{50, 50, 0, 10}, Rect{50, 50, 10, 0}}) {
    scene.drag = empty;
    p.paint(scene);
    EXPECT_TRUE(p.list.quads.empty());
  }
}

// Scales of 0.2 and 0 must give the same quads as 0.5. The rectangles are in pixels and stay the
// same, so a difference could only come from sizes multiplied by the scale.
TEST(ToolLayerPaint, ScaleBelowHalfCountsAsHalf) {
  Painted half, small, zero;
  ToolLayerScene scene = region_scene({10, 10, 120, 80}, 0.5f, true);
  scene.drag = Rect{30, 30, 40, 20};
  half.paint(scene);
  scene.scale = 0.2f;
  scene.regions[0].armed = true;
  small.paint(scene);
  scene.scale = 0.0f;
  zero.paint(scene);
  // Without this, three empty lists would compare equal and the test would prove nothing.
  ASSERT_FALSE(half.list.quads.empty());
  // Compares position by position, so a changed paint order counts as a difference too.
  auto same = [](const DrawList& a, const DrawList& b) {
    if (a.quads.size() != b.quads.size()) return false;
    for (std::size_t i = 0; i < a.quads.size(); ++i) {
      if (!(a.quads[i].quad == b.quads[i].quad)) return false;
    }
    return true;
  };
  EXPECT_TRUE(same(half.list, small.list));
  EXPECT_TRUE(same(half.list, zero.list));
}

TEST(ToolLayerPaint, ArmedFrameInTheAccentColour) {
  Painted p;
  ToolLayerScene scene;
  scene.scale = 1.0f;
  scene.armed = true;
  scene.accent = {255, 0, 0};
  p.paint(scene, 200, 100);
  ASSERT_EQ(p.list.quads.size(), 2u);
  const Quad& wash = p.list.quads[0].quad;
  // The wash covers the whole 200 × 100 canvas in the accent colour at an alpha of 10 / 255.
  EXPECT_EQ(wash.shape, (Vec4{0, 0, 200, 100}));
  EXPECT_FLOAT_EQ(wash.color0[0], 1.0f);
  EXPECT_FLOAT_EQ(wash.color0[3], 10.0f / 255.0f);
  const Quad& frame = p.list.quads[1].quad;
  EXPECT_EQ(frame.mode[0], kModeRing);
  // The ring is inset by half its 3 px thickness, so it starts at 1.5 and measures 200 - 3 by 100
  // - 3.
  EXPECT_EQ(frame.shape, (Vec4{1.5f, 1.5f, 197, 97}));
  EXPECT_FLOAT_EQ(frame.params[0], 10.0f);
  EXPECT_FLOAT_EQ(frame.params[1], 3.0f);
  EXPECT_FLOAT_EQ(frame.color0[3], 191.0f / 255.0f);
}

// A translucent stroke is drawn into a separate layer, which reaches the main list as one textured
// quad. The position of that quad is what places the ink between regions and drag.
TEST(ToolLayerPaint, InkComesAfterRegionsAndBeforeTheDrag) {
  Painted p;
  ToolLayerScene scene = region_scene({10, 10, 60, 60}, 1.0f, false);
  InkEntry stroke;
  stroke.points = {{100, 100, 1}, {150, 120, 1}};
  stroke.width = 6;
  stroke.alpha = 0.5f;  // translucent: through the ink layer
  scene.strokes.push_back(stroke);
  scene.drag = Rect{200, 200, 20, 20};
  p.paint(scene);
  EXPECT_FALSE(p.list.layer_quads.empty());
  // The list size stands for "not found". The assertion after the loop must stay ahead of the
  // indexing below, which would otherwise run past the end.
  std::size_t composite = p.list.quads.size();
  for (std::size_t i = 0; i < p.list.quads.size(); ++i) {
    if (p.list.quads[i].texture == TextureRef::ink_layer()) composite = i;
  }
  ASSERT_LT(composite, p.list.quads.size());
  // The 60 × 60 region has stripes from t = -60 in steps of 9 up to 57, so 14 stripes and 28
  // segments. The composite has to come at index 28 or later.
  EXPECT_GT(composite, p.count(kModeSegment) - 1) << "after the region's quads";
  // A band is 1 px thick and lies outside the drag, so for 200, 200, 20 × 20 the first starts at
  // 199 and is 1 + 20 + 1 = 22 wide.
  EXPECT_EQ(p.list.quads[composite + 1].quad.shape, (Vec4{199, 199, 22, 1})) << "the drag's first band next";
}

TEST(ToolLayerRender, PaintsOffscreenAndBlitsTransparent) {
  Layer l;
  ToolLayerScene scene = region_scene({10, 10, 60, 60}, 1.0f, false);
  // The result has two levels: an error when rendering failed, and otherwise a bool that says
  // whether a frame was presented.
  auto drawn = render_tool_layer(*l.layer, scene);
  ASSERT_TRUE(drawn);
  EXPECT_TRUE(*drawn);
  EXPECT_EQ(l.presents, 1);
  EXPECT_EQ(l.layer->presented(), 1u);
  EXPECT_EQ(l.gpu.transparent_blits, 1);
  EXPECT_TRUE(l.gpu.last_blit_encoded);
  // Must be an ASSERT, since at() on the next line throws when the blit source is no live texture.
  ASSERT_TRUE(l.gpu.textures.count(l.gpu.last_blit_source));
  const auto& frame = l.gpu.textures.at(l.gpu.last_blit_source);
  EXPECT_EQ(frame.format, gpu::Format::Rgba8Srgb);
  EXPECT_EQ(frame.width, 200u);
  EXPECT_EQ(frame.height, 100u);
  ASSERT_FALSE(l.gpu.passes.empty());
  // The last pass draws into the very texture that is then blitted, and clears it first, so
  // nothing from an earlier frame shows through.
  EXPECT_EQ(l.gpu.passes.back().target, l.gpu.last_blit_source);
  EXPECT_TRUE(l.gpu.passes.back().cleared);
  EXPECT_FALSE(l.layer->has_ink_layers()) << "no ink, no ink layers";
  EXPECT_EQ(l.configured.size(), 1u) << "no reconfigure without a size change";
}

TEST(ToolLayerRender, NoDrawableOutdatedAndValidation) {
  Layer l;
  ToolLayerScene scene = region_scene({10, 10, 60, 60}, 1.0f, false);
  // Having no image is not an error: the call succeeds with false, leaves the configuration alone
  // and returns before painting.
  for (SurfaceStatus status : {SurfaceStatus::Timeout, SurfaceStatus::Occluded}) {
    l.surface->script.push_back({status, {}});
    auto drawn = render_tool_layer(*l.layer, scene);
    ASSERT_TRUE(drawn);
    EXPECT_FALSE(*drawn);
  }
  EXPECT_TRUE(l.gpu.draws.empty()) << "nothing painted";
  EXPECT_EQ(l.gpu.transparent_blits, 0);
  EXPECT_EQ(l.configured.size(), 1u);

  l.surface->script.push_back({SurfaceStatus::Lost, {}});
  auto lost = render_tool_layer(*l.layer, scene);
  ASSERT_TRUE(lost);
  EXPECT_FALSE(*lost);
  // A lost surface is configured again within the same call, but that frame is still skipped. The
  // next call can then acquire normally.
  EXPECT_EQ(l.configured.size(), 2u) << "reconfigured on the spot";

  l.surface->script.push_back({SurfaceStatus::Validation, "Validation"});
  auto failed = render_tool_layer(*l.layer, scene);
  ASSERT_FALSE(failed);
  // Validation is the one status here that becomes an error, and the acquire's own text ends up in
  // the message.
  EXPECT_EQ(failed.error().message(), "surface frame unavailable: Validation");

  l.surface->script.push_back({SurfaceStatus::Suboptimal, {}});
  auto suboptimal = render_tool_layer(*l.layer, scene);
  ASSERT_TRUE(suboptimal);
  EXPECT_TRUE(*suboptimal);
  ASSERT_TRUE(render_tool_layer(*l.layer, scene));
  EXPECT_EQ(l.configured.size(), 2u) << "a suboptimal image forces no reconfigure";
  // Only the suboptimal frame and the unscripted one after it were presented; the four attempts
  // before them add nothing.
  EXPECT_EQ(l.presents, 2);
}

TEST(ToolLayerLifecycle, ZeroWidthResizeAndParking) {
  Layer l(0, 50);
  ASSERT_EQ(l.configured.size(), 1u);
  // The surface is given at least 1 px, while width() still reports the 0 that was asked for.
  EXPECT_EQ(l.configured[0].width, 1u);
  EXPECT_EQ(l.layer->width(), 0u);
  ToolLayerScene scene;
  InkEntry stroke;
  stroke.points = {{0, 10, 1}, {0, 20, 1}};
  stroke.alpha = 0.5f;
  scene.strokes.push_back(stroke);
  ASSERT_TRUE(render_tool_layer(*l.layer, scene));
  EXPECT_EQ(l.configured.size(), 1u) << "every frame is 1 px wide until a resize";
  EXPECT_TRUE(l.layer->has_ink_layers());

  // A resize only records the new size. The surface is configured when the next frame is rendered,
  // so several resizes in between need not touch it.
  resize_tool_layer(*l.layer, 300, 200);
  EXPECT_EQ(l.configured.size(), 1u) << "the surface follows at the next frame";
  ASSERT_TRUE(render_tool_layer(*l.layer, scene));
  ASSERT_EQ(l.configured.size(), 2u);
  EXPECT_EQ(l.configured[1].width, 300u);
  EXPECT_EQ(l.configured[1].height, 200u);

  // Parking frees the ink layers and shrinks the surface to 1 × 1 at once, without waiting for a
  // frame.
  park_tool_layer(*l.layer);
  EXPECT_TRUE(l.layer->parked());
  EXPECT_FALSE(l.layer->has_ink_layers());
  ASSERT_EQ(l.configured.size(), 3u);
  EXPECT_EQ(l.configured[2].width, 1u);
  EXPECT_EQ(l.configured[2].height, 1u);
  park_tool_layer(*l.layer);
  EXPECT_EQ(l.configured.size(), 3u) << "parking twice does nothing";
  EXPECT_EQ(l.layer->width(), 300u) << "the requested size is kept";

  // Rendering is what ends parking: it configures the surface back to the remembered 300 × 200,
  // with no separate call to wake the layer.
  ASSERT_TRUE(render_tool_layer(*l.layer, scene));
  EXPECT_FALSE(l.layer->parked());
  ASSERT_EQ(l.configured.size(), 4u);
  EXPECT_EQ(l.configured[3].width, 300u);
  EXPECT_EQ(l.configured[3].height, 200u);
}

}  // namespace
}  // namespace brelvano::compositor
