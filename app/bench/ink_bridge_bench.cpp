// Ink through the real bridge: WebKitWebDriver starts `brelvano --automation` (run the
// binary under scripts/with-display.sh; without a display or the driver this skips), a
// Live 720p30 session of two test patterns shows on the Presenter, and the page sends 60
// `ink_points` calls a second of 10 points each for 30 s, as Studio does while a person
// draws. The anchor is the same session for 30 s without ink, in the same run.
//
// The render thread logs, when its session ends, the frame time (one frame's work, settings
// copy to present) p50 and p95 and the ink latency (points arrived to their present). This
// reports the frame-time p95 with ink as a ratio to the one without, against the frame
// period (the budget), and the ink latency p50 and p95 in frame periods.

#include <benchmark/benchmark.h>
#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "bench_stats.hpp"
#include "program/driven_program.hpp"

namespace {

using namespace brelvano::app::testing;
using namespace std::chrono_literals;

constexpr double kFramePeriodMs = 1000.0 / 30.0;
constexpr int kSeconds = 30;

struct RunFigures {
  double frame_p50 = -1, frame_p95 = -1, ink_p50 = -1, ink_p95 = -1;
  double frames = 0, ink_samples = 0;
};

// The render thread's closing figures of the `n`th session (from 1), once logged.
std::optional<RunFigures> figures(const DrivenProgram& program, int n) {
  static const std::regex line(
      R"(canvas frame time p50 ([0-9.]+) ms, p95 ([0-9.]+) ms over ([0-9]+) frames; ink latency p50 ([0-9.]+) ms, p95 ([0-9.]+) ms over ([0-9]+) samples)");
  std::optional<RunFigures> found;
  eventually([&] {
    const std::string log = program.log();
    int seen = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
      if (++seen != n) continue;
      const auto& m = *it;
      found = RunFigures{std::stod(m[1]), std::stod(m[2]), std::stod(m[4]), std::stod(m[5]), std::stod(m[3]),
                         std::stod(m[6])};
    }
    return found.has_value();
  });
  return found;
}

// The one-minute load average, as /proc/loadavg has it.
double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = -1;
  in >> one;
  return one;
}

// The renderer the program's compositor reported.
std::string renderer(const DrivenProgram& program) {
  static const std::regex line(R"(compositor adapter: ([^\n]*))");
  const std::string log = program.log();
  std::smatch m;
  return std::regex_search(log, m, line) ? m[1].str() : std::string("?");
}

bool go_live(const DrivenProgram& program) {
  const auto started =
      program.reply("start_session", {{"request", {{"windows", {9000001, 9000002}}, {"present", true}}}});
  if (!started.value("ok", false)) return false;
  if (!program.presenter({1280, 720})) return false;
  return program.reply("resume").value("ok", false);
}

void end_session(const DrivenProgram& program) {
  (void)program.reply("stop_session");
  eventually([&] { return !find_window_by_name("^Brelvano Presenter$"); });
}

void BM_InkPointsThroughTheBridge(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr || std::system("command -v WebKitWebDriver >/dev/null") != 0) {
    state.SkipWithError("needs a display (scripts/with-display.sh) and WebKitWebDriver");
    return;
  }
  ProgramOptions options;
  // Without a Presenter kept open after a share, each session's render thread ends with it
  // and logs its figures.
  options.settings = {{"outputResolution", "720p"}, {"frameRate", 30}, {"drawCursor", false},
                      {"hideNonWorkApps", false}, {"openPresenterAtLaunch", false}};
  options.test_capture = true;
  // The compositor's adapter line is below the program's default level.
  options.environment = {{"BRELVANO_LOG", "info,brelvano_compositor::gpu=info"}};
  DrivenProgram program(std::move(options));
  if (!program.failure().empty()) {
    state.SkipWithError(program.failure().c_str());
    return;
  }
  nlohmann::json load;
  const double load_before = load_average();
  for (auto _ : state) {
    // Without ink.
    if (!go_live(program)) {
      state.SkipWithError("the first session did not go Live");
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    end_session(program);
    // With ink: one stroke across the canvas, its points sent from the page at 60 calls a second.
    if (!go_live(program)) {
      state.SkipWithError("the second session did not go Live");
      return;
    }
    const auto stroke = program.call("ink_begin", {{"point", {{"x", 0.1}, {"y", 0.5}, {"pressure", 0.5}, {"t", 0}}},
                                                   {"persistent", false}});
    load = program.studio().run(
        "const [stroke, seconds] = arguments; const ipc = window.__BRELVANO_IPC__;"
        "let calls = 0, failed = 0, sent = 0; const pending = []; const start = performance.now();"
        "const tick = setInterval(() => {"
        "  const elapsed = performance.now() - start;"
        "  if (elapsed >= seconds * 1000) {"
        "    clearInterval(tick);"
        "    Promise.allSettled(pending).then(() => done({calls, failed, sent, ms: performance.now() - start}));"
        "    return; }"
        "  const points = [];"
        "  for (let i = 0; i < 10; ++i, ++sent) {"
        "    const f = (sent % 6000) / 6000;"
        "    points.push({x: 0.1 + 0.8 * f, y: 0.3 + 0.4 * Math.abs(Math.sin(sent / 40)), pressure: 0.5, t: elapsed});"
        "  }"
        "  ++calls;"
        "  pending.push(ipc.invoke('ink_points', {stroke, points}).catch(() => { ++failed; }));"
        "}, 1000 / 60);",
        nlohmann::json::array({stroke, kSeconds}), kSeconds + 90);
    (void)program.reply("ink_end", {{"stroke", stroke}});
    end_session(program);
  }
  const auto without = figures(program, 1);
  const auto with = figures(program, 2);
  if (!without || !with) {
    state.SkipWithError("the render thread's figures were not logged");
    return;
  }
  bench::report_machine(state, load_before, load_average(), renderer(program));
  const double calls = load.value("calls", 0.0);
  const double ms = load.value("ms", 1.0);
  state.counters["calls_per_s"] = calls * 1000.0 / ms;
  state.counters["failed_calls"] = load.value("failed", 0.0);
  state.counters["frame_p50_ms_without_ink"] = without->frame_p50;
  state.counters["frame_p95_ms_without_ink"] = without->frame_p95;
  state.counters["frame_p50_ms_with_ink"] = with->frame_p50;
  state.counters["frame_p95_ms_with_ink"] = with->frame_p95;
  state.counters["frame_p95_ratio"] = without->frame_p95 > 0 ? with->frame_p95 / without->frame_p95 : -1;
  state.counters["budget_ms"] = kFramePeriodMs;
  state.counters["p95_within_budget"] = with->frame_p95 <= kFramePeriodMs ? 1 : 0;
  state.counters["frames_with_ink"] = with->frames;
  state.counters["ink_latency_samples"] = with->ink_samples;
  state.counters["ink_latency_p50_frames"] = with->ink_p50 / kFramePeriodMs;
  state.counters["ink_latency_p95_frames"] = with->ink_p95 / kFramePeriodMs;
}
BENCHMARK(BM_InkPointsThroughTheBridge)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
