// The first layered stroke of a canvas (translucent, highlighter, laser) against a later
// stroke's first frame, in the same run, each on a GL context of its own so that nothing
// a previous benchmark built is reused. It follows the render loop: partial redraw on, the
// ink programs (and with them the ink layers) prepared once the canvas has drawn its first
// frames, and the layers made, if they are not yet, by the turn that first sees a stroke,
// before its frame; without the preparation, for the difference. Wall time of the frame
// with a glFinish, as a first fade shows it; `layers_ms` is what making the layers took at
// the stroke (counted in `first_ms`). Each result carries the GL renderer, LP_NUM_THREADS
// and the core count.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "brelvano/compositor/canvas.hpp"
#include "brelvano/compositor/gpu.hpp"

namespace brelvano::compositor {
namespace {

using Clock = std::chrono::steady_clock;

CanvasScene base_scene() {
  CanvasScene s;
  s.width = 1920;
  s.height = 1080;
  for (int i = 0; i < 3; ++i) {
    CanvasCell cell;
    cell.frame = {40.0f + 620.0f * static_cast<float>(i), 200, 600, 400};
    cell.cell = cell.frame;
    cell.source_id = static_cast<std::uint32_t>(i + 1);
    cell.corner_radius = 12;
    s.cells.push_back(cell);
  }
  return s;
}

InkEntry stroke(std::uint32_t id, InkTool tool, float alpha, float y) {
  InkEntry e;
  for (int i = 0; i < 40; ++i) e.points.push_back({200.0f + 20.0f * static_cast<float>(i), y + 8.0f * static_cast<float>(i % 5), 1});
  e.stroke_id = id;
  e.width = 6;
  e.alpha = alpha;
  e.tool = tool;
  return e;
}

struct InkFirst {
  double prepare_ms = -1;  // the ink programs, linked at canvas start
  double layers_ms = -1;   // the layers made at the stroke's start, before its frame
  double first_ms = -1;    // the first stroke's frame, the layers' making included
  double later_ms = -1;    // a later stroke's first frame
};

// The first stroke of a canvas and a later one, on the render loop's path: the canvas
// redraws only what changed, the ink programs are prepared once the canvas has drawn its
// first frames (`prepare` false: never), and a turn that sees a stroke makes the ink
// layers before it draws.
InkFirst first_and_later(const std::shared_ptr<const GpuContext>& gpu, bool prepare, InkTool tool, float alpha) {
  InkFirst out;
  std::thread worker([&] {
    auto ctx = gpu->create_thread_context();
    if (!ctx) return;
    auto& api = (*ctx)->api();
    const auto ms_since = [](Clock::time_point t0) {
      return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    };
    CanvasCompositor compositor(gpu, api, 1920, 1080);
    compositor.set_partial_redraw(true);
    CanvasScene scene = base_scene();
    for (int i = 0; i < 5; ++i) (void)compositor.render_canvas_frame(scene, false, {});
    if (prepare) {
      const auto t0 = Clock::now();
      compositor.prepare_ink_programs();
      api.finish();
      out.prepare_ms = ms_since(t0);
    }
    for (int i = 0; i < 5; ++i) (void)compositor.render_canvas_frame(scene, false, {});
    api.finish();
    const auto frame = [&] {
      const auto t0 = Clock::now();
      if (!scene.ink.empty()) compositor.prepare_ink_layers();
      (void)compositor.render_canvas_frame(scene, false, {});
      api.finish();
      return ms_since(t0);
    };
    scene.ink = {stroke(1, tool, alpha, 300)};
    {
      const auto t0 = Clock::now();
      compositor.prepare_ink_layers();
      api.finish();
      out.layers_ms = ms_since(t0);
    }
    out.first_ms = out.layers_ms + frame();
    for (int i = 0; i < 10; ++i) (void)frame();
    scene.ink.clear();
    for (int i = 0; i < 5; ++i) (void)frame();
    scene.ink = {stroke(2, tool, alpha, 500)};
    out.later_ms = frame();
  });
  worker.join();
  return out;
}

void ink_first(benchmark::State& state, InkTool tool, float alpha) {
  auto gpu = create_gpu_context(DisplayPlatform::Surfaceless);
  if (!gpu) {
    state.SkipWithError(gpu.error().message().c_str());
    return;
  }
  // A first frame is one sample: the medians of five canvases each, so that one frame
  // another process delayed does not make the figure.
  constexpr int kCanvases = 5;
  std::vector<InkFirst> prepared, bare;
  for (auto _ : state) {
    for (int i = 0; i < kCanvases; ++i) {
      prepared.push_back(first_and_later(*gpu, true, tool, alpha));
      bare.push_back(first_and_later(*gpu, false, tool, alpha));
    }
  }
  const auto median = [](const std::vector<InkFirst>& runs, double InkFirst::*field) {
    std::vector<double> v;
    for (const InkFirst& r : runs) v.push_back(r.*field);
    std::sort(v.begin(), v.end());
    return v.empty() ? -1.0 : v[v.size() / 2];
  };
  const char* threads = std::getenv("LP_NUM_THREADS");
  state.SetLabel((*gpu)->adapter() + "; LP_NUM_THREADS=" + (threads ? threads : "unset") +
                 "; cores=" + std::to_string(std::thread::hardware_concurrency()));
  const double first = median(prepared, &InkFirst::first_ms);
  const double later = median(prepared, &InkFirst::later_ms);
  const double bare_first = median(bare, &InkFirst::first_ms);
  const double bare_later = median(bare, &InkFirst::later_ms);
  state.counters["prepare_ms"] = median(prepared, &InkFirst::prepare_ms);
  state.counters["layers_ms"] = median(prepared, &InkFirst::layers_ms);
  state.counters["first_ms"] = first;
  state.counters["later_ms"] = later;
  state.counters["ratio"] = later > 0 ? first / later : -1;
  state.counters["unprepared_layers_ms"] = median(bare, &InkFirst::layers_ms);
  state.counters["unprepared_first_ms"] = bare_first;
  state.counters["unprepared_later_ms"] = bare_later;
  state.counters["unprepared_ratio"] = bare_later > 0 ? bare_first / bare_later : -1;
}

void BM_InkFirstTranslucentStroke(benchmark::State& state) { ink_first(state, InkTool::Pen, 0.6f); }
void BM_InkFirstHighlighterStroke(benchmark::State& state) { ink_first(state, InkTool::Highlighter, 1.0f); }
void BM_InkFirstLaserStroke(benchmark::State& state) { ink_first(state, InkTool::Laser, 1.0f); }
BENCHMARK(BM_InkFirstTranslucentStroke)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InkFirstHighlighterStroke)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InkFirstLaserStroke)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brelvano::compositor
