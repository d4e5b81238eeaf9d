// Fitting six xterms to their cells at once, against fitting the same six one by one in
// the same run (run the binary under scripts/with-display.sh, which starts openbox;
// without a display it skips). Every pass gives the windows cells of another shape, so
// each pass really resizes all six; the xterms' character steps make some fits stop short
// and try once more, which the partial counts show. Both kinds of pass go through the same
// shapes in the same order from the same starting shape, so each resizes the windows by
// the same steps.
//
// Counters: fit_all_ms and singles_ms (mean per pass of six windows), ratio = fit_all_ms ÷
// singles_ms (about 1: fit all costs its windows' resizes and nothing else), partial and
// singles_partial (mean windows per pass that ended off their asked size).

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "brelvano/app/app_state.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "brelvano/capture_x11/x11_backend.hpp"
#include "fake_dispatch_host.hpp"
#include "runtime/window_size/fit_all.hpp"
#include "runtime/window_size/window_size_action.hpp"

extern char** environ;

namespace brelvano::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWindows = 6;
constexpr int kShapes = 4;

pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

double ms_since(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

void BM_FitAllOfSixXterms(benchmark::State& bench) {
  if (std::getenv("DISPLAY") == nullptr) {
    bench.SkipWithError("no X display (run under scripts/with-display.sh)");
    return;
  }
  auto created = capture_x11::X11CaptureBackend::create();
  if (!created) {
    bench.SkipWithError("no X11 capture backend");
    return;
  }
  std::vector<pid_t> xterms;
  for (int i = 0; i < kWindows; ++i) {
    xterms.push_back(spawn({"xterm", "-geometry", "60x20+" + std::to_string(40 + 90 * i) + "+" + std::to_string(60 + 50 * i),
                            "-T", "fit-bench-" + std::to_string(i), "-e", "sleep", "600"}));
  }
  const auto server = (*created)->window_server();
  std::vector<capture::WindowId> windows;
  const auto deadline = Clock::now() + 20s;
  while (Clock::now() < deadline) {
    windows.clear();
    const auto listed = (*created)->list_windows();
    for (int i = 0; i < kWindows && listed; ++i) {
      for (const auto& w : *listed) {
        if (w.title == "fit-bench-" + std::to_string(i)) windows.push_back(w.id);
      }
    }
    if (windows.size() == kWindows) break;
    std::this_thread::sleep_for(100ms);
  }
  const auto stop = [&] {
    for (const pid_t pid : xterms) {
      if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
    }
  };
  if (windows.size() != kWindows) {
    stop();
    bench.SkipWithError("the xterms did not show up");
    return;
  }

  auto state = std::make_shared<AppState>(*created, capture::list_test_pattern_windows(),
                                          std::filesystem::temp_directory_path(),
                                          std::make_shared<SettingsCell>(core::default_settings()),
                                          core::new_session(1280, 720), Clock::now(), server);
  {
    std::lock_guard lock(state->session->lock);
    auto& session = state->session->value;
    session.status = core::SessionStatus::Live;
    for (const auto window : windows) {
      core::SessionSource s;
      s.id = ++session.nextSourceId;
      s.window = window;
      s.appName = "XTerm";
      session.sources.push_back(std::move(s));
    }
  }
  testing::FakeDispatchHost host;
  host.state = state;
  int shape = kShapes - 1;
  SessionEnv env = session_env(state, nullptr, host.hub, host.steps);
  // Cells of one shape for every window: wide, tall, square, wide again.
  env.steps.refresh_session_placements = [&] {
    static constexpr core::Rect kCells[kShapes] = {{0, 0, 640, 360}, {0, 0, 300, 420}, {0, 0, 400, 400}, {0, 0, 560, 240}};
    SessionState out;
    std::lock_guard lock(state->session->lock);
    out.status = state->session->value.status;
    out.sources = state->session->value.sources;
    for (const auto& s : out.sources) out.placements.push_back({kCells[shape], kCells[shape], s.id});
    return out;
  };
  WindowSizeIo io;
  io.screens = [] { return platform::cg_screen_frames(); };
  const auto off = [](const core::Rect& asked, const core::Rect& actual) {
    return !(std::fabs(asked.w - actual.w) <= 1.0f) || !(std::fabs(asked.h - actual.h) <= 1.0f);
  };

  double fit_all_ms = 0, singles_ms = 0, partial = 0, singles_partial = 0;
  for (auto _ : bench) {
    // Untimed: every window starts from the last shape, for both kinds of pass.
    shape = kShapes - 1;
    (void)fit_all_windows_core(env, false, io);
    for (shape = 0; shape < kShapes; ++shape) {
      const auto begun = Clock::now();
      const auto report = fit_all_windows_core(env, false, io);
      fit_all_ms += ms_since(begun);
      if (report) partial += static_cast<double>(report->partial.size());
    }
    shape = kShapes - 1;
    (void)fit_all_windows_core(env, false, io);
    for (shape = 0; shape < kShapes; ++shape) {
      const auto begun = Clock::now();
      for (std::uint32_t source = 1; source <= kWindows; ++source) {
        const auto r = apply_window_size_action(env, source, WindowSizeAction::FitToCell, io);
        if (r && off(r->requested, r->actual)) singles_partial += 1;
      }
      singles_ms += ms_since(begun);
    }
  }
  stop();
  bench.counters["fit_all_ms"] = fit_all_ms / kShapes;
  bench.counters["singles_ms"] = singles_ms / kShapes;
  bench.counters["ratio"] = singles_ms > 0 ? fit_all_ms / singles_ms : 0;
  bench.counters["partial"] = partial / kShapes;
  bench.counters["singles_partial"] = singles_partial / kShapes;
}

BENCHMARK(BM_FitAllOfSixXterms)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace brelvano::app
