// The window-tools thread's draw cycle on a headless GL context (llvmpipe here), one
// 1920x1080 tool layer:
//
// - A cycle that draws: 500 persistent strokes of 2,000 points each on the layer's source,
//   the frame fingerprint cleared before each cycle so that every cycle paints, uploads,
//   draws and presents.
// - A cycle that is skipped: the same ink, the picture unchanged, so a cycle only reads the
//   session and compares the fingerprint.
//
// Both report their time against the anchor measured in the same run: presenting a cleared
// frame of the same layer (an empty scene). Each present ends with a glFinish, so the GPU's
// work is counted. The GL renderer and LP_NUM_THREADS are in the label.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "brelvano/app/app_state.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "brelvano/compositor/egl_surface.hpp"
#include "brelvano/compositor/gpu.hpp"
#include "brelvano/compositor/tool_layer.hpp"
#include "runtime/session/tool_state.hpp"
#include "runtime/window_tools/window_tools_runtime.hpp"
#include "runtime/window_tools/window_tools_thread.hpp"

namespace brelvano::app::window_tools {
namespace {

// A pbuffer that presents like a transparent window, without reading its pixels back.
class TransparentPbuffer final : public compositor::PresentSurface {
 public:
  TransparentPbuffer(compositor::GlContext& gl, std::unique_ptr<compositor::EglPbufferSurface> inner)
      : gl_(gl), inner_(std::move(inner)) {}
  compositor::SurfaceCapabilities capabilities() const override {
    return {{"bgra8unorm"}, {"opaque", "premultiplied"}, {compositor::PresentMode::Immediate}};
  }
  void configure(const compositor::SurfaceConfig& config) override { inner_->configure(config); }
  compositor::SurfaceAcquire acquire() override { return inner_->acquire(); }
  bool encodes_srgb() const override { return false; }
  void present() override {
    gl_.api().finish();
    gl_.bind_surface(nullptr);
  }

 private:
  compositor::GlContext& gl_;
  std::unique_ptr<compositor::EglPbufferSurface> inner_;
};

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr std::uint64_t kKey = 1;

struct Bench {
  std::shared_ptr<const compositor::GpuContext> gpu;
  std::unique_ptr<compositor::GlContext> gl;
  std::shared_ptr<AppState> state;
  std::uint32_t source = 0;
  WindowToolsEnv env;
  WindowToolsRuntime runtime;
  std::string error;

  std::unique_ptr<compositor::ToolLayer> make_layer() {
    auto pbuffer = compositor::EglPbufferSurface::create(*gl, kWidth, kHeight);
    if (!pbuffer) {
      error = pbuffer.error().message();
      return nullptr;
    }
    auto layer = compositor::create_tool_layer(gpu, gl->api(), std::make_unique<TransparentPbuffer>(*gl, std::move(*pbuffer)),
                                               kWidth, kHeight);
    if (!layer) {
      error = layer.error().message();
      return nullptr;
    }
    return std::move(*layer);
  }

  bool open() {
    auto made = compositor::create_gpu_context(compositor::DisplayPlatform::Surfaceless, compositor::SurfaceAlpha::Alpha8);
    if (!made) made = compositor::create_gpu_context(compositor::DisplayPlatform::Surfaceless);
    if (!made) {
      error = made.error().message();
      return false;
    }
    gpu = *made;
    auto context = gpu->create_thread_context();
    if (!context) {
      error = context.error().message();
      return false;
    }
    gl = std::move(*context);
    auto session = core::new_session(kWidth, kHeight);
    session.status = core::SessionStatus::Live;
    source = *core::add_session_source(session, 0x400001, "XTerm", "xterm", {}, std::nullopt);
    // 500 persistent strokes of 2,000 points, zig-zagging over the layer.
    for (std::uint32_t s = 0; s < 500; ++s) {
      core::InkStroke stroke;
      stroke.scope = core::InkScope::of_source(source);
      stroke.id = s + 1;
      stroke.width = 4;
      stroke.persistent = true;
      stroke.endedAt = 0.0;
      stroke.points.reserve(2000);
      const float y0 = static_cast<float>(s % 50) / 50.0f;
      for (int i = 0; i < 2000; ++i) {
        const float t = static_cast<float>(i) / 2000.0f;
        stroke.points.push_back({t, y0 + 0.02f * static_cast<float>(i % 7) / 7.0f, 1.0f, t});
      }
      session.ink.strokes.push_back(std::move(stroke));
    }
    session.ink.nextStrokeId = 500;
    state = std::make_shared<AppState>(std::make_shared<capture::TestPatternBackend>(),
                                       capture::list_test_pattern_windows(), "/nonexistent",
                                       std::make_shared<SettingsCell>(core::Settings{}), std::move(session),
                                       std::chrono::steady_clock::now());
    {
      auto& shared = window_tools_shared();
      const std::lock_guard lock(shared.lock);
      shared.tool_windows = {{kKey, source, true}};
    }
    env.state = state;
    env.make_layer = [this](std::uint64_t, unsigned long, std::uint32_t, std::uint32_t) {
      auto layer = make_layer();
      return layer ? drawing_of(std::move(layer)) : nullptr;
    };
    handle_window_tools_message(runtime, env, WindowToolsMessage::created(kKey, 1, {{kWidth, kHeight}, 1.0f}));
    handle_window_tools_message(runtime, env, WindowToolsMessage::visible(kKey, true));
    if (!runtime.layers.at(kKey).surface) return false;
    return true;
  }

  // Seconds per cleared frame of a layer of the same size.
  double anchor() {
    auto layer = make_layer();
    if (!layer) return 0;
    const compositor::ToolLayerScene empty;
    for (int i = 0; i < 3; ++i) (void)compositor::render_tool_layer(*layer, empty);
    constexpr int kFrames = 20;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) (void)compositor::render_tool_layer(*layer, empty);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kFrames;
  }

  std::string label() const {
    const char* threads = std::getenv("LP_NUM_THREADS");
    return gpu->adapter() + ", LP_NUM_THREADS=" + (threads ? threads : "unset");
  }

  ~Bench() {
    runtime.layers.clear();
    gl.reset();
    auto& shared = window_tools_shared();
    const std::lock_guard lock(shared.lock);
    shared.tool_windows.clear();
  }
};

void report(benchmark::State& state, Bench& bench, double anchor, double total, std::int64_t cycles) {
  const double per_cycle = cycles > 0 ? total / static_cast<double>(cycles) : 0;
  state.counters["anchor_ms"] = anchor * 1e3;
  state.counters["cycle_ms"] = per_cycle * 1e3;
  state.counters["x_anchor"] = anchor > 0 ? per_cycle / anchor : 0;
  state.SetLabel(bench.label());
}

void BM_DrawCycleHeavyInk(benchmark::State& state) {
  Bench bench;
  if (!bench.open()) {
    state.SkipWithError(("no GL layer: " + bench.error).c_str());
    return;
  }
  const double anchor = bench.anchor();
  double total = 0;
  std::int64_t cycles = 0;
  for (auto _ : state) {
    bench.runtime.layers.at(kKey).frame_fingerprint.reset();
    const auto start = std::chrono::steady_clock::now();
    finish_wake(bench.runtime, bench.env);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++cycles;
  }
  report(state, bench, anchor, total, cycles);
  state.counters["presents"] = static_cast<double>(bench.runtime.layers.at(kKey).frames_drawn);
}
BENCHMARK(BM_DrawCycleHeavyInk)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SkippedCycleHeavyInk(benchmark::State& state) {
  Bench bench;
  if (!bench.open()) {
    state.SkipWithError(("no GL layer: " + bench.error).c_str());
    return;
  }
  const double anchor = bench.anchor();
  // The change and its two extra frames; from then on the picture is unchanged.
  for (int i = 0; i < 3; ++i) finish_wake(bench.runtime, bench.env);
  const std::uint64_t drawn = bench.runtime.layers.at(kKey).frames_drawn;
  double total = 0;
  std::int64_t cycles = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    finish_wake(bench.runtime, bench.env);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++cycles;
  }
  report(state, bench, anchor, total, cycles);
  state.counters["presents"] = static_cast<double>(bench.runtime.layers.at(kKey).frames_drawn - drawn);
}
BENCHMARK(BM_SkippedCycleHeavyInk)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
}  // namespace brelvano::app::window_tools
