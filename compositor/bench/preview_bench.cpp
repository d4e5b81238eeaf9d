// What the Studio preview adds to a frame of the render thread: a 1080p canvas of three
// 1080p sources drawn alone, and drawn then shown in a 960 × 540 preview with its marks,
// alternating in the same run so that both see the same machine. The figure is the ratio
// of the two frame times (p50 and the process's CPU per frame). The preview's surface is a
// pbuffer, whose present reads the picture back (as a window's would be put to the X server).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "brelvano/compositor/canvas.hpp"
#include "brelvano/compositor/egl_surface.hpp"
#include "brelvano/compositor/gpu.hpp"
#include "brelvano/compositor/preview.hpp"

namespace brelvano::compositor {
namespace {

double preview_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

CanvasScene three_cell_scene() {
  CanvasScene s;
  s.width = 1920;
  s.height = 1080;
  s.scale = 1.0f;
  s.theme.background = LinearGradientBackground{{20, 30, 60, 255}, {60, 20, 40, 255}, 135.0f};
  s.theme.shadow = true;
  s.theme.cornerRadius = 12;
  for (std::uint32_t i = 0; i < 3; ++i) {
    CanvasCell c;
    c.source_id = i + 1;
    c.texture = TextureRef::of_source(SourceKey::own(i + 1));
    c.has_texture = true;
    c.corner_radius = 12;
    c.cell = {640.0f * i, 0, 640, 1080};
    c.frame = {640.0f * i + 20, 360, 600, 337.5f};
    s.cells.push_back(c);
  }
  return s;
}

PreviewFrame preview_frame(const CanvasScene& scene) {
  PreviewFrame f;
  for (const auto& c : scene.cells) {
    PreviewSource s;
    s.source_id = c.source_id;
    s.window_id = 100 + c.source_id;
    s.app_name = "Window " + std::to_string(c.source_id);
    s.frame = c.frame;
    f.sources.push_back(s);
  }
  f.chrome.hover = 2u;
  f.boost = 1u;
  f.corner_radius = 12;
  apply_preview_palette(f, 0xFF5A8E1Eu, false);
  return f;
}

void BM_RenderThreadFramePreviewOnAgainstOff(benchmark::State& state) {
  auto gpu = create_gpu_context(DisplayPlatform::Surfaceless);
  if (!gpu) return state.SkipWithError(gpu.error().message().c_str());
  auto gl = (*gpu)->create_thread_context();
  if (!gl) return state.SkipWithError(gl.error().message().c_str());
  gpu::GpuApi& api = (*gl)->api();
  const char* threads = std::getenv("LP_NUM_THREADS");
  state.SetLabel((*gpu)->adapter() + "; LP_NUM_THREADS=" + (threads ? threads : "unset") +
                 "; cores=" + std::to_string(std::thread::hardware_concurrency()));
  {
    CanvasCompositor compositor(*gpu, api, 1920, 1080);
    // Every frame draws the whole canvas, as one whose sources have new frames does: with
    // partial redraws the same scene again draws nothing, and the preview would be
    // compared with an empty frame.
    compositor.set_partial_redraw(false);
    for (std::uint32_t i = 0; i < 3; ++i) {
      auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::size_t{1920} * 1080 * 4,
                                                                     static_cast<std::uint8_t>(40 + 60 * i));
      (void)compositor.upload_source_frame(SourceKey::own(i + 1), {1920, 1080, 1920 * 4, *bytes, bytes});
    }
    compositor.source_textures().drain();
    auto surface = EglPbufferSurface::create(**gl, 960, 540);
    if (!surface) return state.SkipWithError(surface.error().message().c_str());
    auto preview = PreviewOutput::create(std::move(*surface));
    if (!preview) return state.SkipWithError(preview.error().message().c_str());
    (*preview)->adopt(api, gl->get());
    core::PreviewViewGeometry g;
    g.pixelWidth = 960;
    g.pixelHeight = 540;
    g.contentWidth = 960;
    g.contentHeight = 540;
    (*preview)->apply_viewport(g);
    const CanvasScene scene = three_cell_scene();
    (*preview)->set_frame(preview_frame(scene));
    CanvasOutput* outputs[] = {preview->get()};
    const auto frame = [&](bool with_preview) {
      if (with_preview) (void)(*preview)->acquire();
      (void)compositor.render_canvas_frame(scene, false, with_preview ? std::span(outputs) : std::span<CanvasOutput* const>{});
      api.finish();
    };
    for (int i = 0; i < 10; ++i) frame(i % 2 == 1);  // programs, textures, the glyph atlas
    std::vector<double> off, on;
    double cpu_off = 0, cpu_on = 0;
    for (auto _ : state) {
      for (bool with_preview : {false, true}) {
        const double cpu = preview_cpu_ms();
        const auto start = std::chrono::steady_clock::now();
        frame(with_preview);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        (with_preview ? on : off).push_back(ms);
        (with_preview ? cpu_on : cpu_off) += preview_cpu_ms() - cpu;
      }
    }
    const auto p50 = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double n = static_cast<double>(std::max<std::size_t>(on.size(), 1));
    state.counters["off_p50_ms"] = p50(off);
    state.counters["on_p50_ms"] = p50(on);
    state.counters["ratio_p50"] = p50(off) > 0 ? p50(on) / p50(off) : 0.0;
    state.counters["off_cpu_ms"] = cpu_off / n;
    state.counters["on_cpu_ms"] = cpu_on / n;
    state.counters["ratio_cpu"] = cpu_off > 0 ? cpu_on / cpu_off : 0.0;
  }
}
BENCHMARK(BM_RenderThreadFramePreviewOnAgainstOff)->Iterations(150)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brelvano::compositor
