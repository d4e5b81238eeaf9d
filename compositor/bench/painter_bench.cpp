// CPU-only parts of a frame: painting a scene, laying out text with a warm atlas, and the
// ink of a busy canvas.
#include <benchmark/benchmark.h>

#include "brelvano/compositor/ink.hpp"
#include "brelvano/compositor/painter.hpp"
#include "brelvano/compositor/text.hpp"

namespace brelvano::compositor {
namespace {

void BM_TextLayoutWarmAtlas(benchmark::State& state) {
  TextRenderer text;
  DrawList list;
  const TextStyle style{13.0f, 0xFFFFFFFFu, FontWeight::Medium};
  const std::string_view label = "Quarterly report — final version.xlsx";
  // This untimed call fills the atlas that `text` keeps, so the loop, which repeats the call with
  // the same arguments, times layout and not first-use glyph work.
  text.draw_text_truncated(list, label, style, std::nullopt, 10.25f, 100, 180, 1);
  for (auto _ : state) {
    list.quads.clear();
    text.draw_text_truncated(list, label, style, std::nullopt, 10.25f, 100, 180, 1);
    benchmark::DoNotOptimize(list.quads.data());
  }
}
BENCHMARK(BM_TextLayoutWarmAtlas);

void BM_InkFiveHundredStrokesOfTwoHundredPoints(benchmark::State& state) {
  std::vector<InkEntry> entries;
  for (int s = 0; s < 500; ++s) {
    InkEntry e;
    // Tool repeats every 4 strokes and alpha every 3, so each pairing comes round once in 12
    // strokes; 167 of the 500 are opaque.
    e.tool = static_cast<InkTool>(s % 4);
    e.alpha = s % 3 == 0 ? 1.0f : 0.5f;
    e.width = 6;
    for (int i = 0; i < 200; ++i) {
      // x steps by 9 up to 199 × 9 = 1791, so its modulo never wraps. y does wrap from stroke 441
      // on: there 882 + 198 = 1080 becomes 0, giving that stroke one segment that spans the canvas
      // height.
      e.points.push_back({static_cast<float>(i * 9 % 1900), static_cast<float>((s * 2 + i) % 1080), 0.8f});
    }
    entries.push_back(std::move(e));
  }
  InkScratch scratch;
  DrawList list;
  for (auto _ : state) {
    list.clear();
    draw_ink_strokes(entries, {0, 0, 1920, 1080}, false, scratch, list, 1.0f);
    benchmark::DoNotOptimize(list.layer_quads.data());
  }
  // The list is cleared before each draw, so this is the count for one frame, not a sum over the
  // iterations.
  state.counters["quads"] = static_cast<double>(list.quads.size() + list.layer_quads.size());
}
BENCHMARK(BM_InkFiveHundredStrokesOfTwoHundredPoints)->Unit(benchmark::kMillisecond);

void BM_PaintSixCellScene(benchmark::State& state) {
  CanvasScene s;
  s.width = 1920;
  s.height = 1080;
  s.theme.shadow = true;
  s.theme.titleBar = core::TitleBar{54, "Design review", true, true, {255, 255, 255, 255}};
  s.badge = SceneBadge{{1600, 40, 280, 54}, BadgePosition::TopRight};
  for (std::uint32_t i = 0; i < 6; ++i) {
    CanvasCell c;
    c.source_id = i + 1;
    c.texture = TextureRef::of_source(SourceKey::own(i + 1));
    c.has_texture = true;
    // Three columns by two rows, the row from integer division: i = 5 gives x = 2 × 640 + 20 =
    // 1300 and y = 540 + 60 = 600, ending at 1900 × 1000, inside the canvas.
    c.frame = c.cell = {static_cast<float>(i % 3) * 640 + 20, static_cast<float>(i / 3) * 540 + 60, 600, 400};
    c.label = "Window title " + std::to_string(i);
    s.cells.push_back(c);
  }
  TextRenderer text;
  InkScratch scratch;
  PainterContext ctx;
  // Both lookups are stubs, as there is no GPU here: every source counts as available and no theme
  // image is found.
  ctx.texture_available = [](const TextureRef&) { return true; };
  ctx.lookup_theme_image = [](std::string_view) { return std::optional<ThemeImageInfo>{}; };
  // The context holds plain pointers to these locals, which must outlive every paint call.
  ctx.text = &text;
  ctx.ink_scratch = &scratch;
  DrawList list;
  for (auto _ : state) {
    list.clear();
    paint_canvas_scene(s, ctx, list);
    benchmark::DoNotOptimize(list.quads.data());
  }
  state.counters["quads"] = static_cast<double>(list.quads.size());
}
BENCHMARK(BM_PaintSixCellScene)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brelvano::compositor
