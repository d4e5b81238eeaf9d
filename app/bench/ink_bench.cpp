// The ink path through the dispatcher, as Studio drives it once per animation frame: an
// ink_points call of 1, 10 or 100 points while a render-thread stand-in takes the session lock
// to draw the strokes, and the largest preview chrome record Studio sends during a drag. Each
// reports its time as a ratio to a 1 MiB memcpy measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "brelvano/core/ink.hpp"
#include "brelvano/app/app_state.hpp"
#include "brelvano/app/dispatcher.hpp"
#include "brelvano/core/settings.hpp"
#include "fake_dispatch_host.hpp"

namespace {

using namespace brelvano;
using namespace brelvano::app;
using Clock = std::chrono::steady_clock;
using app::testing::FakeDispatchHost;

// The backend is null and the window list empty, so sources added to this session are records only
// and no capture runs behind them.
std::shared_ptr<AppState> make_state() {
  auto settings = std::make_shared<SettingsCell>(core::default_settings());
  return std::make_shared<AppState>(nullptr, std::vector<capture::WindowInfo>{}, std::filesystem::temp_directory_path(),
                                    settings, core::new_session(1920, 1080), Clock::now());
}

// A synchronous command's answer text (they answer inside the call).
std::string call(FakeDispatchHost& host, const char* name, const nlohmann::json& args) {
  // Held here as well as by the sink, so the answer can still be read once the handler is done
  // with the reply.
  auto captured = std::make_shared<app::testing::CapturedReply>();
  // The payload and the sink are built inside this function, so a caller that times it measures
  // them along with the dispatch.
  Invoke invoke{name, InvokePayload(args), Reply(name, std::make_unique<app::testing::CapturingSink>(captured))};
  (void)invoke_handler(host, invoke);
  std::lock_guard lock(captured->mutex);
  return captured->text;
}

// Nanoseconds of one 1 MiB memcpy, the median of a few hundred.
double memcpy_anchor_ns() {
  // Measured once, on first use, and kept for the whole run. That first use is in report_ratio,
  // after the timed loop, so it never disturbs the calls being measured.
  static const double anchor = [] {
    // Both vectors are written when constructed, which keeps first-touch page faults out of the
    // samples.
    std::vector<char> from(1 << 20, 'x'), to(1 << 20);
    std::vector<double> samples;
    for (int i = 0; i < 301; ++i) {
      const auto start = Clock::now();
      std::memcpy(to.data(), from.data(), from.size());
      benchmark::DoNotOptimize(to.data());
      samples.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
    // Of 301 samples, index 150 has 150 on either side. Only that position has to be in order, so
    // a full sort is not needed.
    std::nth_element(samples.begin(), samples.begin() + 150, samples.end());
    return samples[150];
  }();
  return anchor;
}

// Takes the caller's own sum of call times, not the framework's clock. A total of 2 ms over 1000
// iterations is 2000 ns a call; against a 40,000 ns anchor the counter reads 0.05.
void report_ratio(benchmark::State& bench, Clock::duration total) {
  const double per_call = std::chrono::duration<double, std::nano>(total).count() /
                          static_cast<double>(std::max<std::int64_t>(1, bench.iterations()));
  bench.counters["per_memcpy_1MiB"] = per_call / memcpy_anchor_ns();
}

void BM_MemcpyAnchor(benchmark::State& bench) {
  std::vector<char> from(1 << 20, 'x'), to(1 << 20);
  for (auto _ : bench) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
  }
}
BENCHMARK(BM_MemcpyAnchor);

// Two threads share the session: this one sends the points, the other walks the strokes at 60 Hz,
// so a call's time includes waiting for the lock.
void BM_InkPointsUnderRenderContention(benchmark::State& bench) {
  const auto batch = static_cast<int>(bench.range(0));
  FakeDispatchHost host;
  host.state = make_state();
  {
    std::lock_guard lock(host.state->session->lock);
    auto& session = host.state->session->value;
    session.status = core::SessionStatus::Live;
    for (int i = 0; i < 6; ++i) (void)core::add_session_source(session, 100 + i, "App", "Title", {}, std::nullopt);
  }
  const auto begin_args = nlohmann::json::parse(R"({"point":{"x":0.2,"y":0.2,"pressure":0.5,"t":0},"persistent":false})");
  // The answer is the new stroke's id as decimal text.
  const auto stroke = std::stoul(call(host, "ink_begin", begin_args));
  // The render thread's share: the strokes walked under the session lock once a frame.
  std::atomic<bool> stop{false};
  std::thread render([&] {
    core::VisibleStrokeBuffer buffer;
    auto next = Clock::now();
    while (!stop.load()) {
      {
        // Released before the sleep below, so calls compete only with the walk itself and not with
        // the rest of the frame.
        std::lock_guard lock(host.state->session->lock);
        for (std::uint32_t s = 0; s <= 6; ++s) {
          const auto scope = s == 0 ? core::InkScope::canvas() : core::InkScope::of_source(s);
          core::visible_strokes_into(host.state->session->value.ink, scope, 1.0, 3.0f, 1.0f, 1920, 1080, buffer);
        }
      }
      // Slots advance from the previous slot, 16,666 µs apart, so a slow walk shortens the next
      // sleep instead of shifting the schedule.
      next += std::chrono::microseconds(1'000'000 / 60);
      std::this_thread::sleep_until(next);
    }
  });
  nlohmann::json args = nlohmann::json::object();
  args["stroke"] = stroke;
  args["points"] = nlohmann::json::array();
  for (int i = 0; i < batch; ++i) args["points"].push_back({{"x", 0.2 + i * 1e-4}, {"y", 0.2}, {"pressure", 0.5}, {"t", i}});
  Clock::duration total{};
  std::size_t calls = 0;
  for (auto _ : bench) {
    const auto start = Clock::now();
    auto answer = call(host, "ink_points", args);
    total += Clock::now() - start;
    benchmark::DoNotOptimize(answer);
    // A stroke stops growing at its cap: start a fresh one before it does.
    if (++calls * static_cast<std::size_t>(batch) > core::kMaxStrokePoints / 2) {
      bench.PauseTiming();
      args["stroke"] = std::stoul(call(host, "ink_begin", begin_args));
      calls = 0;
      bench.ResumeTiming();
    }
  }
  // The thread uses `host` and `stop` by reference, so it must be joined before they go out of
  // scope. It may first finish its current sleep.
  stop = true;
  render.join();
  report_ratio(bench, total);
}
BENCHMARK(BM_InkPointsUnderRenderContention)->Arg(1)->Arg(10)->Arg(100);

// No render thread runs here, so the figure is free of lock contention.
void BM_PreviewChromeMaximal(benchmark::State& bench) {
  FakeDispatchHost host;
  host.state = make_state();
  nlohmann::json cells = nlohmann::json::array();
  for (int i = 1; i <= 6; ++i) cells.push_back({{"source", i}, {"rect", {{"x", i * 100}, {"y", 50}, {"w", 300}, {"h", 200}}}});
  nlohmann::json guides = nlohmann::json::array();
  for (int i = 0; i < 8; ++i) guides.push_back(i * 120.5);
  // nlohmann::json turns a braced list into an object when every element is a pair starting with a
  // string; otherwise it becomes an array.
  const nlohmann::json args{
      {"chrome",
       {{"hover", 2},
        {"blurEdit", true},
        {"hoverRegion", 7},
        {"regionDraft", {{"region", 7}, {"rect", {{"x", 0.1}, {"y", 0.1}, {"w", 0.3}, {"h", 0.2}}}}},
        {"rubberBand", {{"source", 1}, {"rect", {{"x", 10}, {"y", 10}, {"w", 100}, {"h", 80}}}}},
        {"freeform", {{"cells", cells}, {"active", 3}, {"guidesX", guides}, {"guidesY", guides}, {"grid", true}}},
        {"reorder", {{"source", 1}, {"before", 4}}},
        {"arrange", {{"source", 2}, {"target", 5}, {"ghost", {{"x", 500}, {"y", 300}, {"w", 400}, {"h", 225}}}}},
        {"keyFocus", 3},
        {"front", {{"source", 3}, {"hot", true}, {"focused", false}}},
        {"hint", std::string(120, 'h')},
        {"light", true}}}};
  Clock::duration total{};
  for (auto _ : bench) {
    const auto start = Clock::now();
    auto answer = call(host, "set_preview_chrome", args);
    total += Clock::now() - start;
    benchmark::DoNotOptimize(answer);
  }
  report_ratio(bench, total);
}
BENCHMARK(BM_PreviewChromeMaximal);

}  // namespace
