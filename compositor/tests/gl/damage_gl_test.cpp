// A canvas that redraws only where its picture changed against one that redraws everything,
// frame by frame through a sequence of changes: after each, both canvases hold the same bytes,
// and the first redrew as little as the change asks for.

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "brelvano/compositor/canvas.hpp"
#include "support/gl_fixture.hpp"
#include "support/scenes.hpp"

namespace brelvano::compositor {
namespace {

constexpr std::uint32_t kW = 960;
constexpr std::uint32_t kH = 540;

// Makes a tightly packed opaque frame. The seed is added into the first byte of every pixel, so
// two different seeds never give the same pixel at the same place, and a new frame that was not
// redrawn is sure to show.
std::vector<std::uint8_t> pattern(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = bytes.data() + (std::size_t{y} * w + x) * 4;
      p[0] = static_cast<std::uint8_t>(x * 3 + seed);
      p[1] = static_cast<std::uint8_t>(y * 5 + seed * 7);
      p[2] = static_cast<std::uint8_t>(((x / 9) ^ (y / 7)) * 11 + seed * 13);
      p[3] = 0xFF;
    }
  }
  return bytes;
}

// Lays 40 points, 6 px apart from x = 520 to 754, on a sine wave reaching up to 30 px either side
// of y: for y = 400 they stay between 370 and 430. The highlighter gets its own width and colour;
// other tools share the pen's.
InkEntry stroke(InkTool tool, std::uint32_t id, float y, float alpha) {
  InkEntry e;
  e.tool = tool;
  e.stroke_id = id;
  e.width = tool == InkTool::Highlighter ? 18.0f : 5.0f;
  e.alpha = alpha;
  e.color = tool == InkTool::Highlighter ? 0xFF00CCFFu : 0xFF3B30FFu;
  for (float x = 520; x < 760; x += 6) e.points.push_back({x, y + 30 * std::sin(x / 25), 1});
  return e;
}

// Puts windows, a blur, labels, ink, a pointer and a badge in one scene, so that the steps can
// change them one at a time. The steps address cells and ink by index, so the order here matters,
// and the cell ids 1 to 4 match the frames uploaded at the start of the test.
CanvasScene base_scene() {
  CanvasScene s = testing::scene_of(kW, kH);
  s.theme.background = core::LinearGradientBackground{{24, 28, 40, 255}, {60, 40, 80, 255}, 135};
  s.theme.shadow = true;
  s.theme.titleBar = core::TitleBar{44, "Design review", true, true, {235, 235, 240, 255}};
  CanvasCell a = testing::cell_at(1, {30, 60, 420, 230}, 10);
  a.label = "Roadmap.pdf";
  a.blur_rects.push_back({{200, 120, 150, 80}, BlurStyle::Blur});
  CanvasCell b = testing::cell_at(2, {500, 60, 420, 230}, 10);
  b.label = "Terminal";
  CanvasCell c = testing::cell_at(3, {30, 320, 300, 190}, 8);
  CanvasCell d = testing::cell_at(4, {360, 320, 170, 190}, 8);
  s.cells = {a, b, c, d};
  s.ink = {stroke(InkTool::Pen, 1, 400, 1.0f), stroke(InkTool::Highlighter, 2, 450, 1.0f)};
  s.pointer = PointerMark{700, 200, 1.0f, std::nullopt};
  s.badge = SceneBadge{{780, 490, 160, 36}, BadgePosition::BottomRight};
  return s;
}

// What last_damage() must report: no value for Whole, a value that is not empty for Part, an empty
// one for Nothing. Any leaves the extent open and checks only the bytes.
enum class Redraw { Whole, Part, Nothing, Any };

// One change to the running sequence. The callback edits the scene in place and lists new frames
// as pairs of source id and pattern seed; seed 0 asks for a frame of another size.
struct Step {
  const char* name;
  std::function<void(CanvasScene&, std::vector<std::pair<std::uint32_t, std::uint8_t>>&)> change;
  Redraw expect;
};

class DamageGlTest : public testing::GlTest {};

// Both compositors get the same uploads and scenes throughout. The one with partial redraw
// switched off is the reference, so a region wrongly left out of the damage appears as stale bytes
// in the other.
TEST_F(DamageGlTest, EveryPartialRedrawGivesTheBytesOfAFullOne) {
  CanvasCompositor partial(gpu_, api(), kW, kH);
  CanvasCompositor whole(gpu_, api(), kW, kH);
  whole.set_partial_redraw(false);
  const auto upload = [&](std::uint32_t id, std::uint8_t seed, std::uint32_t w = 400, std::uint32_t h = 250) {
    const auto bytes = pattern(w, h, seed);
    for (CanvasCompositor* c : {&partial, &whole}) {
      ASSERT_TRUE(c->upload_source_frame(SourceKey::own(id), {w, h, w * 4, bytes}));
    }
  };
  // The first seeds are 1 to 4, and later steps give each source a seed it did not have before, so
  // each upload really alters the picture.
  for (std::uint32_t id = 1; id <= 4; ++id) upload(id, static_cast<std::uint8_t>(id));
  CanvasScene scene = base_scene();
  using Frames = std::vector<std::pair<std::uint32_t, std::uint8_t>>;
  // The steps build on each other and cannot be reordered freely. For example, the first blur
  // moves from x = 200 to 240, which is why a pointer placed later at x = 236 straddles its left
  // edge.
  const std::vector<Step> steps = {
      {"the first frame", [](CanvasScene&, Frames&) {}, Redraw::Whole},
      {"nothing changed", [](CanvasScene&, Frames&) {}, Redraw::Nothing},
      {"one window's new frame", [](CanvasScene&, Frames& f) { f.push_back({3, 30}); }, Redraw::Part},
      {"two new frames at once", [](CanvasScene&, Frames& f) { f = {{3, 31}, {2, 32}}; }, Redraw::Part},
      {"a new frame beneath a blur", [](CanvasScene&, Frames& f) { f.push_back({1, 33}); }, Redraw::Part},
      {"the blur moved", [](CanvasScene& s, Frames&) { s.cells[0].blur_rects[0].rect.x += 40; }, Redraw::Part},
      {"a blur added", [](CanvasScene& s, Frames&) { s.cells[3].blur_rects.push_back({{370, 340, 80, 60}, BlurStyle::Blur}); },
       Redraw::Part},
      {"a new frame beneath the new blur", [](CanvasScene&, Frames& f) { f.push_back({4, 34}); }, Redraw::Part},
      {"ink drawn further", [](CanvasScene& s, Frames&) { s.ink[0].points.push_back({790, 420, 1}); }, Redraw::Part},
      {"ink starts fading", [](CanvasScene& s, Frames&) { s.ink[0].alpha = 0.6f; }, Redraw::Part},
      {"ink fades further", [](CanvasScene& s, Frames&) { s.ink[0].alpha = 0.3f; s.ink[1].alpha = 0.5f; }, Redraw::Part},
      {"a stroke gone", [](CanvasScene& s, Frames&) { s.ink.erase(s.ink.begin()); }, Redraw::Part},
      {"the pointer moved", [](CanvasScene& s, Frames&) { s.pointer->x -= 90; }, Redraw::Part},
      {"the pointer over the edge of a blur", [](CanvasScene& s, Frames&) { s.pointer = PointerMark{236, 150, 1.0f, std::nullopt}; },
       Redraw::Part},
      {"ink across the blur", [](CanvasScene& s, Frames&) {
         // Borrows only the pen's style; the generated wave is replaced by three points that start
         // left of the blur, by then at x = 240, and end inside it.
         InkEntry e = stroke(InkTool::Pen, 3, 0, 1.0f);
         e.points = {{180, 140, 1}, {260, 150, 1}, {300, 170, 1}};
         s.ink.push_back(e);
       },
       Redraw::Part},
      {"the pointer clicked", [](CanvasScene& s, Frames&) { s.pointer->click_progress = 0.3f; }, Redraw::Part},
      {"a label changed", [](CanvasScene& s, Frames&) { s.cells[1].label = "Terminal — top"; }, Redraw::Part},
      {"the badge moved", [](CanvasScene& s, Frames&) { s.badge->rect.y -= 20; }, Redraw::Part},
      {"a frame of another size", [](CanvasScene&, Frames& f) { f.push_back({2, 0}); }, Redraw::Part},
      {"a cell moved", [](CanvasScene& s, Frames&) { s.cells[2].frame.x += 12; s.cells[2].cell.x += 12; }, Redraw::Any},
      // The windows cover much of the canvas, yet redrawing them costs less than it all.
      {"every window's new frame", [](CanvasScene&, Frames& f) { f = {{1, 40}, {2, 41}, {3, 42}, {4, 43}}; },
       Redraw::Part},
      {"a theme change", [](CanvasScene& s, Frames&) { s.theme.background = SolidBackground{{90, 30, 30, 255}}; },
       Redraw::Whole},
      {"nothing changed again", [](CanvasScene&, Frames&) {}, Redraw::Nothing},
  };
  for (const Step& step : steps) {
    Frames frames;
    step.change(scene, frames);
    for (const auto& [id, seed] : frames) {
      // Seed 0 uploads 380 x 260 instead of the usual 400 x 250.
      if (seed == 0) upload(id, 0, 380, 260);
      else upload(id, seed);
    }
    ASSERT_TRUE(partial.render_canvas_frame(scene, false, {})) << step.name;
    ASSERT_TRUE(whole.render_canvas_frame(scene, false, {})) << step.name;
    // No value means a full redraw, which confirms at each step that the reference is still one.
    EXPECT_FALSE(whole.last_damage().has_value());
    const auto& damage = partial.last_damage();
    switch (step.expect) {
      case Redraw::Whole:
        EXPECT_FALSE(damage.has_value()) << step.name << " was redrawn in part";
        break;
      case Redraw::Part:
        // Fatal, because the next check dereferences damage.
        ASSERT_TRUE(damage.has_value()) << step.name << " was redrawn whole";
        EXPECT_FALSE(damage->empty()) << step.name << " redrew nothing";
        break;
      case Redraw::Nothing:
        ASSERT_TRUE(damage.has_value()) << step.name;
        EXPECT_TRUE(damage->empty()) << step.name << " redrew something";
        break;
      case Redraw::Any:
        break;
    }
    const auto a = partial.read_canvas();
    const auto b = whole.read_canvas();
    ASSERT_EQ(a.size(), b.size());
    std::size_t differ = 0, first = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
      // The counter is raised only on a mismatch, and its old value is 0 just once, so first keeps
      // the earliest differing byte.
      if (a[k] != b[k] && differ++ == 0) first = k;
    }
    // Turns the byte index into a pixel position: byte 7684 is pixel 1921, which is (1, 2) on a
    // canvas 960 wide.
    EXPECT_EQ(differ, 0u) << step.name << ": differs first at (" << first / 4 % kW << ", " << first / 4 / kW << ")";
  }
}

}  // namespace
}  // namespace brelvano::compositor
