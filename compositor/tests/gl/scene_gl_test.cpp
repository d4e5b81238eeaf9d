#include <cstdlib>

#include <gtest/gtest.h>

#include "brelvano/compositor/canvas.hpp"
#include "support/gl_fixture.hpp"
#include "support/images.hpp"
#include "support/scenes.hpp"

namespace brelvano::compositor {
namespace {

using testing::Image;

void keep(const std::string& name, const Image& img) {
  if (std::getenv("BRELVANO_KEEP_IMAGES") != nullptr) {
    testing::write_png(testing::image_output_dir() + "/" + name + ".png", img);
  }
}

// Everything a live canvas shows at once: title bar with LIVE pill, windows with shadows,
// labels, a placeholder, a minimised window, blur, ink, the pointer with a click and the
// badge. Checked for the pieces that must be visible; the picture is kept on request.
TEST(SceneGlTest, BusyLiveCanvas) {
  auto gpu = create_gpu_context(DisplayPlatform::Surfaceless);
  ASSERT_TRUE(gpu);
  auto gl = (*gpu)->create_thread_context();
  ASSERT_TRUE(gl);
  CanvasCompositor c(*gpu, (*gl)->api(), 1280, 720);
  std::vector<std::uint8_t> frame(640 * 400 * 4);
  for (std::uint32_t y = 0; y < 400; ++y) {
    for (std::uint32_t x = 0; x < 640; ++x) {
      std::uint8_t* p = frame.data() + (y * 640 + x) * 4;
      p[0] = static_cast<std::uint8_t>(x * 255 / 640);
      p[1] = static_cast<std::uint8_t>(y * 255 / 400);
      p[2] = (x / 20 + y / 20) % 2 == 0 ? 230 : 40;
      p[3] = 255;
    }
  }
  for (std::uint32_t id : {1u, 3u}) {
    ASSERT_TRUE(c.upload_source_frame(SourceKey::own(id), {640, 400, 640 * 4, frame}));
  }
  CanvasScene s = testing::scene_of(1280, 720);
  s.theme.background = core::LinearGradientBackground{{24, 28, 40, 255}, {60, 40, 80, 255}, 135};
  s.theme.shadow = true;
  s.theme.titleBar = core::TitleBar{54, "Design review", true, true, {235, 235, 240, 255}};
  CanvasCell a = testing::cell_at(1, {40, 80, 560, 350}, 10);
  a.label = "Roadmap — Q3 planning.pdf";
  a.blur_rects.push_back({{300, 150, 200, 100}, BlurStyle::Blur});
  CanvasCell b = testing::cell_at(2, {660, 80, 560, 350}, 10);
  b.has_texture = false;
  CanvasCell d = testing::cell_at(3, {40, 460, 400, 230}, 10);
  d.minimized = true;
  d.label = "Terminal";
  s.cells = {a, b, d};
  InkEntry pen;
  pen.tool = InkTool::Pen;
  pen.width = 5;
  pen.alpha = 1;
  for (float x = 700; x < 1000; x += 6) pen.points.push_back({x, 560 + 40 * std::sin(x / 30), 1});
  InkEntry marker = pen;
  marker.tool = InkTool::Highlighter;
  marker.color = 0xFF00CCFFu;
  marker.width = 20;
  for (auto& p : marker.points) p.y += 60;
  s.ink = {pen, marker};
  s.pointer = PointerMark{900, 300, 1.0f, 0.4f};
  s.badge = SceneBadge{{1020, 650, 240, 46}, BadgePosition::BottomRight};
  ASSERT_TRUE(c.render_canvas_frame(s, false, {}));
  Image img{1280, 720, c.read_canvas()};
  keep("busy_live_canvas", img);
  EXPECT_EQ(c.frame_stats().blur_jobs, 1u);
  EXPECT_GT(c.frame_stats().layer_quads, 0u);
  // The LIVE dot (#ff3b30) sits 8.5u into the pill right of the title, on the bar's middle.
  bool live_dot = false;
  for (std::uint32_t x = 600; x < 900 && !live_dot; ++x) {
    const std::uint8_t* p = img.at(x, 18);
    live_dot = p[0] > 230 && p[1] < 80 && p[2] < 80;
  }
  EXPECT_TRUE(live_dot);
  // The placeholder's dark fill (#24262b) inside the waiting window.
  EXPECT_NEAR(img.at(700, 120)[0], 0x24, 1);

  CanvasScene holding = testing::scene_of(1280, 720);
  holding.theme = s.theme;
  holding.theme.titleBar->liveIndicator = false;
  holding.holding = true;
  holding.instant = true;
  holding.card = HoldingCard::Paused;
  holding.badge = s.badge;
  ASSERT_TRUE(c.render_scene(holding, {}));
  keep("holding_card", Image{1280, 720, c.read_canvas()});
}

}  // namespace
}  // namespace brelvano::compositor
