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
//
// - Pointer to present: the window-tools thread running its own loop over one or six
//   1920x1080 layers (each source with some persistent ink, one layer armed with the pen),
//   a pen sample posted as an `Input` message, timed until the armed layer's next present.
//   The anchor, in the same run and interleaved with it: the same one-point growth of the
//   same stroke written into the session directly, then a `Redraw` posted, timed the same
//   way. The ratio is what the pointer path (the message, the tool state and offered
//   windows looked up, the sample normalised and appended) adds to a cycle that draws the
//   same picture. Each sample starts from an idle thread: the change's two extra presents
//   are waited for before the next one.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "brelvano/app/app_state.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "brelvano/compositor/egl_surface.hpp"
#include "brelvano/compositor/gpu.hpp"
#include "brelvano/compositor/tool_layer.hpp"
#include "brelvano/core/channel.hpp"
#include "runtime/session/tool_state.hpp"
#include "runtime/window_tools/window_tools_runtime.hpp"
#include "runtime/window_tools/window_tools_thread.hpp"
#include "bench_stats.hpp"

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

// ---- Pointer to present ---------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// When each layer last presented, and how often: written on the window-tools thread.
class PresentLog {
 public:
  struct Entry {
    std::uint64_t count = 0;
    Clock::time_point last;
  };
  void presented(std::uint64_t key) {
    {
      const std::lock_guard lock(mutex_);
      Entry& e = entries_[key];
      ++e.count;
      e.last = Clock::now();
    }
    changed_.notify_all();
  }
  Entry of(std::uint64_t key) {
    const std::lock_guard lock(mutex_);
    return entries_[key];
  }
  // Waits until `key` has presented `count` times; the entry then, none at the deadline.
  std::optional<Entry> wait_for(std::uint64_t key, std::uint64_t count,
                                std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return entries_[key].count >= count; })) return std::nullopt;
    return entries_[key];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::unordered_map<std::uint64_t, Entry> entries_;
};

// The thread's GL layer, noting each present.
class TimedLayer final : public LayerDrawing {
 public:
  TimedLayer(std::unique_ptr<LayerDrawing> inner, PresentLog& log, std::uint64_t key)
      : inner_(std::move(inner)), log_(log), key_(key) {}
  compositor::Result<bool> render(const compositor::ToolLayerScene& scene) override {
    auto result = inner_->render(scene);
    if (result && *result) log_.presented(key_);
    return result;
  }
  void resize(std::uint32_t width, std::uint32_t height) override { inner_->resize(width, height); }
  void park() override { inner_->park(); }

 private:
  std::unique_ptr<LayerDrawing> inner_;
  PresentLog& log_;
  std::uint64_t key_;
};

constexpr std::uint64_t kFirstKey = 100;
constexpr int kSamples = 120;

// The window-tools thread on a headless context with `layers` layers, one armed for the pen.
struct LatencyRun {
  std::shared_ptr<AppState> state;
  PresentLog presents;
  core::Sender<WindowToolsMessage> sender;
  std::thread thread;
  std::string error;
  std::string adapter;
  std::mutex setup_mutex;

  explicit LatencyRun(int layers) {
    auto session = core::new_session(kWidth, kHeight);
    session.status = core::SessionStatus::Live;
    session.inkTool.fading = false;
    std::vector<ToolWindowEntry> offered;
    for (int l = 0; l < layers; ++l) {
      const auto source = *core::add_session_source(session, 0x400001 + static_cast<std::uint32_t>(l), "XTerm",
                                                    "xterm", {}, std::nullopt);
      offered.push_back({kFirstKey + static_cast<std::uint64_t>(l), source, true});
      // Twenty persistent strokes of 500 points on each window.
      for (std::uint32_t s = 0; s < 20; ++s) {
        core::InkStroke stroke;
        stroke.scope = core::InkScope::of_source(source);
        stroke.id = ++session.ink.nextStrokeId;
        stroke.width = 4;
        stroke.persistent = true;
        stroke.endedAt = 0.0;
        for (int i = 0; i < 500; ++i) {
          const float t = static_cast<float>(i) / 500.0f;
          stroke.points.push_back({t, 0.05f * static_cast<float>(s) + 0.01f * std::sin(t * 40.0f), 1.0f, t});
        }
        session.ink.strokes.push_back(std::move(stroke));
      }
    }
    state = std::make_shared<AppState>(std::make_shared<capture::TestPatternBackend>(),
                                       capture::list_test_pattern_windows(), "/nonexistent",
                                       std::make_shared<SettingsCell>(core::Settings{}), std::move(session),
                                       Clock::now());
    {
      auto& shared = window_tools_shared();
      const std::lock_guard lock(shared.lock);
      shared.tool = ToolState{ToolKind::Pen, core::InkColor::Red, false, core::BlurStyle::Blur};
      shared.armed = kFirstKey;
      shared.tool_windows = offered;
    }
    auto [tx, rx] = core::make_channel<WindowToolsMessage>();
    sender = tx;
    thread = std::thread([this, receiver = std::move(rx)]() mutable { run(std::move(receiver)); });
    for (int l = 0; l < layers; ++l) {
      const std::uint64_t key = kFirstKey + static_cast<std::uint64_t>(l);
      sender.send(WindowToolsMessage::created(key, 1, {{kWidth, kHeight}, 1.0f}));
      sender.send(WindowToolsMessage::visible(key, true));
    }
    sender.send(WindowToolsMessage(WindowToolsMessage::Kind::Armed, kFirstKey));
  }

  ~LatencyRun() {
    sender = {};
    if (thread.joinable()) thread.join();
    auto& shared = window_tools_shared();
    const std::lock_guard lock(shared.lock);
    shared.armed.reset();
    shared.tool_windows.clear();
  }

  void run(core::Receiver<WindowToolsMessage> receiver) {
    auto made = compositor::create_gpu_context(compositor::DisplayPlatform::Surfaceless, compositor::SurfaceAlpha::Alpha8);
    if (!made) made = compositor::create_gpu_context(compositor::DisplayPlatform::Surfaceless);
    std::unique_ptr<compositor::GlContext> gl;
    if (made) {
      auto context = (*made)->create_thread_context();
      if (context) gl = std::move(*context);
      else fail(context.error().message());
    } else {
      fail(made.error().message());
    }
    if (gl) {
      const std::lock_guard lock(setup_mutex);
      adapter = (*made)->adapter();
    }
    WindowToolsEnv env;
    env.state = state;
    env.make_layer = [&](std::uint64_t key, unsigned long, std::uint32_t w, std::uint32_t h)
        -> std::unique_ptr<LayerDrawing> {
      if (!gl) return nullptr;
      auto pbuffer = compositor::EglPbufferSurface::create(*gl, w, h);
      if (!pbuffer) {
        fail(pbuffer.error().message());
        return nullptr;
      }
      auto layer = compositor::create_tool_layer(*made, gl->api(),
                                                 std::make_unique<TransparentPbuffer>(*gl, std::move(*pbuffer)), w, h);
      if (!layer) {
        fail(layer.error().message());
        return nullptr;
      }
      return std::make_unique<TimedLayer>(drawing_of(std::move(*layer)), presents, key);
    };
    {
      WindowToolsRuntime runtime;
      window_tools_loop(runtime, receiver, env);
      release_all_layers(runtime, env);
    }
    gl.reset();
  }

  void fail(std::string text) {
    const std::lock_guard lock(setup_mutex);
    if (error.empty()) error = std::move(text);
  }
  std::string failure() {
    const std::lock_guard lock(setup_mutex);
    return error.empty() ? "no present within the deadline" : error;
  }

  // Posts what `post` sends and times it to the armed layer's next present; then waits for
  // the change's two extra presents, so that the next sample starts from an idle thread.
  std::optional<double> time_to_present(const std::function<void()>& post) {
    const std::uint64_t before = presents.of(kFirstKey).count;
    const auto start = Clock::now();
    post();
    const auto shown = presents.wait_for(kFirstKey, before + 1);
    if (!shown) return std::nullopt;
    if (!presents.wait_for(kFirstKey, before + 3)) return std::nullopt;
    return std::chrono::duration<double, std::milli>(shown->last - start).count();
  }

  platform::LayerInput pen(platform::PointerPhase phase, float x, float y) const {
    platform::LayerInput input;
    input.kind = platform::LayerInput::Kind::Pointer;
    input.pointer = {{{x, y, 0.7f}}, phase, platform::PointerKind::Pen};
    return input;
  }
};

void BM_PointerToPresent(benchmark::State& state) {
  const int layers = static_cast<int>(state.range(0));
  LatencyRun run(layers);
  // Every layer's first frame and its two extra presents.
  for (int l = 0; l < layers; ++l) {
    if (!run.presents.wait_for(kFirstKey + static_cast<std::uint64_t>(l), 3)) {
      state.SkipWithError(("no GL layer: " + run.failure()).c_str());
      return;
    }
  }
  // The stroke begins.
  if (!run.time_to_present([&] {
        run.sender.send(WindowToolsMessage::input(kFirstKey, run.pen(platform::PointerPhase::Down, 100, 540)));
      })) {
    state.SkipWithError(("the pen stroke did not present: " + run.failure()).c_str());
    return;
  }
  std::vector<double> input_ms;
  std::vector<double> redraw_ms;
  for (auto _ : state) {
    for (int i = 1; i <= kSamples; ++i) {
      const float x = 100.0f + 12.0f * static_cast<float>(i);
      const float y = 540.0f + 80.0f * std::sin(static_cast<float>(i) * 0.2f);
      const auto by_input = run.time_to_present([&] {
        run.sender.send(WindowToolsMessage::input(kFirstKey, run.pen(platform::PointerPhase::Move, x, y)));
      });
      // The anchor: the same stroke one point longer, written the way Studio's ink commands
      // do, then only a Redraw.
      const auto by_redraw = run.time_to_present([&] {
        {
          const std::lock_guard lock(run.state->session->lock);
          auto& strokes = run.state->session->value.ink.strokes;
          auto& points = strokes.back().points;
          points.push_back({(x + 6.0f) / static_cast<float>(kWidth), y / static_cast<float>(kHeight), 0.7f,
                            points.back().t + 0.008f});
        }
        run.sender.send(WindowToolsMessage(WindowToolsMessage::Kind::Redraw));
      });
      if (!by_input || !by_redraw) {
        state.SkipWithError(("a sample did not present: " + run.failure()).c_str());
        return;
      }
      input_ms.push_back(*by_input);
      redraw_ms.push_back(*by_redraw);
    }
  }
  const double p50 = bench::percentile_of(input_ms, 0.5);
  const double p99 = bench::percentile_of(input_ms, 0.99);
  const double anchor_p50 = bench::percentile_of(redraw_ms, 0.5);
  const double anchor_p99 = bench::percentile_of(redraw_ms, 0.99);
  state.counters["samples"] = static_cast<double>(input_ms.size());
  state.counters["p50_ms"] = p50;
  state.counters["p99_ms"] = p99;
  state.counters["redraw_p50_ms"] = anchor_p50;
  state.counters["redraw_p99_ms"] = anchor_p99;
  state.counters["x_redraw_p50"] = anchor_p50 > 0 ? p50 / anchor_p50 : 0;
  state.counters["x_redraw_p99"] = anchor_p99 > 0 ? p99 / anchor_p99 : 0;
  const char* threads = std::getenv("LP_NUM_THREADS");
  const std::lock_guard lock(run.setup_mutex);
  state.SetLabel(run.adapter + ", LP_NUM_THREADS=" + (threads ? threads : "unset"));
}
BENCHMARK(BM_PointerToPresent)->Arg(1)->Arg(6)->ArgName("layers")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brelvano::app::window_tools
