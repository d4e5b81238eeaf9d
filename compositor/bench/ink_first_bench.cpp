// The first layered stroke of a canvas (translucent, highlighter, laser) against a later
// stroke's first frame, in the same run, each on a GL context of its own so that nothing
// a previous benchmark built is reused: with the ink programs prepared at canvas start, as
// the render loop does, and without, for the difference. Wall time of the frame with a
// glFinish, as a first fade shows it. Each result carries the GL renderer, LP_NUM_THREADS
// and the core count.
#include <chrono>
#include <cstdlib>
#include <thread>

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

// Milliseconds of the first frame of the first stroke and of a later stroke.
std::pair<double, double> first_and_later(const std::shared_ptr<const GpuContext>& gpu, bool prepare, InkTool tool,
                                         float alpha) {
  std::pair<double, double> out{-1, -1};
  std::thread worker([&] {
    auto ctx = gpu->create_thread_context();
    if (!ctx) return;
    CanvasCompositor compositor(gpu, (*ctx)->api(), 1920, 1080);
    if (prepare) compositor.prepare_ink_programs();
    CanvasScene scene = base_scene();
    for (int i = 0; i < 5; ++i) (void)compositor.render_canvas_frame(scene, false, {});
    (*ctx)->api().finish();
    const auto frame = [&] {
      const auto t0 = Clock::now();
      (void)compositor.render_canvas_frame(scene, false, {});
      (*ctx)->api().finish();
      return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    };
    scene.ink = {stroke(1, tool, alpha, 300)};
    out.first = frame();
    for (int i = 0; i < 10; ++i) (void)frame();
    scene.ink.clear();
    for (int i = 0; i < 5; ++i) (void)frame();
    scene.ink = {stroke(2, tool, alpha, 500)};
    out.second = frame();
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
  std::pair<double, double> prepared, bare;
  for (auto _ : state) {
    prepared = first_and_later(*gpu, true, tool, alpha);
    bare = first_and_later(*gpu, false, tool, alpha);
  }
  const char* threads = std::getenv("LP_NUM_THREADS");
  state.SetLabel((*gpu)->adapter() + "; LP_NUM_THREADS=" + (threads ? threads : "unset") +
                 "; cores=" + std::to_string(std::thread::hardware_concurrency()));
  state.counters["first_ms"] = prepared.first;
  state.counters["later_ms"] = prepared.second;
  state.counters["ratio"] = prepared.second > 0 ? prepared.first / prepared.second : -1;
  state.counters["unprepared_first_ms"] = bare.first;
  state.counters["unprepared_later_ms"] = bare.second;
  state.counters["unprepared_ratio"] = bare.second > 0 ? bare.first / bare.second : -1;
}

void BM_InkFirstTranslucentStroke(benchmark::State& state) { ink_first(state, InkTool::Pen, 0.6f); }
void BM_InkFirstHighlighterStroke(benchmark::State& state) { ink_first(state, InkTool::Highlighter, 1.0f); }
void BM_InkFirstLaserStroke(benchmark::State& state) { ink_first(state, InkTool::Laser, 1.0f); }
BENCHMARK(BM_InkFirstTranslucentStroke)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InkFirstHighlighterStroke)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InkFirstLaserStroke)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brelvano::compositor
