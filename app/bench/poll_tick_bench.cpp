// The session poll tick against a real desktop (run under a display with a window manager,
// e.g. scripts/with-display.sh): one tick's wall and CPU time with 10, 50 and 200 windows on
// screen and 0, 1 and 6 sources, next to one `xwininfo -root -tree` of the same desktop in
// the same run (the ratio is what to compare between machines); and the poll thread's CPU
// per second while the session is idle, at 50 windows.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "brelvano/capture/test_pattern.hpp"
#include "brelvano/capture_x11/x11_backend.hpp"
#include "brelvano/core/parker.hpp"
#include "runtime/poll/poll_tick.hpp"

namespace {

using namespace brelvano;
using namespace brelvano::app;
using Clock = std::chrono::steady_clock;

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// Plain top-level windows of this process, mapped and left to the window manager. The
// desktop grows and shrinks to each row's count, so that every row runs with its own.
class Desktop {
 public:
  Desktop() : conn_(xcb_connect(nullptr, nullptr)) {}
  ~Desktop() { xcb_disconnect(conn_); }
  bool ok() const { return xcb_connection_has_error(conn_) == 0; }

  // Creates or destroys windows until there are `count`, then waits until the window
  // server lists exactly those on screen. False when it does not within a generous bound.
  bool resize_to(std::size_t count, capture::WindowServer& server) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    while (windows_.size() > count) {
      xcb_destroy_window(conn_, windows_.back());
      windows_.pop_back();
    }
    while (windows_.size() < count) {
      const xcb_window_t w = xcb_generate_id(conn_);
      const auto i = static_cast<std::int16_t>(windows_.size());
      xcb_create_window(conn_, XCB_COPY_FROM_PARENT, w, screen->root, static_cast<std::int16_t>(20 + 7 * i),
                        static_cast<std::int16_t>(20 + 5 * i), 300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                        screen->root_visual, 0, nullptr);
      xcb_map_window(conn_, w);
      windows_.push_back(w);
    }
    xcb_flush(conn_);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (listed(server) != count) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  const std::vector<xcb_window_t>& windows() const { return windows_; }

  // How many of this desktop's windows the server lists on screen, and how many it lists
  // in all (the window manager's and anyone else's included).
  std::size_t listed(capture::WindowServer& server) const {
    std::size_t n = 0;
    for (const auto& w : server.list_onscreen_windows()) {
      n += std::find(windows_.begin(), windows_.end(), static_cast<xcb_window_t>(w.number)) != windows_.end();
    }
    return n;
  }

 private:
  xcb_connection_t* conn_;
  std::vector<xcb_window_t> windows_;
};

// What the figures ran on: the cores this process may use and the load while it ran.
int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}
double poll_load_average() {
  double load = 0.0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

struct PollHarness {
  std::shared_ptr<capture_x11::X11CaptureBackend> backend;
  Desktop desktop;

  static PollHarness& get() {
    static PollHarness harness;
    return harness;
  }

  std::shared_ptr<AppState> state_with(std::size_t sources, core::SessionStatus status) {
    auto session = core::new_session(1280, 720);
    session.status = status;
    for (std::size_t i = 0; i < sources && i < desktop.windows().size(); ++i) {
      (void)core::add_session_source(session, desktop.windows()[i], "Bench", "", {}, std::nullopt);
    }
    core::Settings settings;
    settings.outputResolution = core::OutputResolution::P720;
    return std::make_shared<AppState>(backend, capture::list_test_pattern_windows(), "/nonexistent",
                                      std::make_shared<SettingsCell>(settings), std::move(session), Clock::now(),
                                      backend->window_server());
  }

 private:
  PollHarness() {
    if (auto created = capture_x11::X11CaptureBackend::create()) backend = *created;
  }
};

double xwininfo_ms() {
  std::vector<double> runs;
  for (int i = 0; i < 5; ++i) {
    const auto t = Clock::now();
    if (std::FILE* p = ::popen("xwininfo -root -tree", "r")) {
      char buffer[4096];
      while (std::fread(buffer, 1, sizeof buffer, p) > 0) {
      }
      ::pclose(p);
    }
    runs.push_back(ms_since(t));
  }
  return percentile(runs, 0.5);
}

void BM_PollTick(benchmark::State& bench) {
  auto& h = PollHarness::get();
  if (!h.backend || !h.desktop.ok()) {
    bench.SkipWithError("no X display");
    return;
  }
  if (!h.desktop.resize_to(static_cast<std::size_t>(bench.range(0)), *h.backend->window_server())) {
    bench.SkipWithError("the desktop's windows did not come on screen");
    return;
  }
  auto state = h.state_with(static_cast<std::size_t>(bench.range(1)), core::SessionStatus::Live);
  PollState poll = make_poll_state(state, {});
  std::vector<double> wall;
  std::vector<double> cpu;
  for (auto _ : bench) {
    const auto t = Clock::now();
    const double c = thread_cpu_ms();
    poll_tick(poll);
    ++poll.ticks;
    cpu.push_back(thread_cpu_ms() - c);
    wall.push_back(ms_since(t));
  }
  finish_poll(poll);
  const double anchor = xwininfo_ms();
  bench.counters["wall_p50_ms"] = percentile(wall, 0.5);
  bench.counters["wall_p99_ms"] = percentile(wall, 0.99);
  bench.counters["cpu_p50_ms"] = percentile(cpu, 0.5);
  bench.counters["cpu_p99_ms"] = percentile(cpu, 0.99);
  bench.counters["xwininfo_ms"] = anchor;
  bench.counters["wall_p50_over_xwininfo"] = anchor > 0.0 ? percentile(wall, 0.5) / anchor : 0.0;
  bench.counters["onscreen"] = static_cast<double>(h.backend->window_server()->list_onscreen_windows().size());
  bench.counters["cores"] = usable_cores();
  bench.counters["load"] = poll_load_average();
}
BENCHMARK(BM_PollTick)
    ->ArgsProduct({{10, 50, 200}, {0, 1, 6}})
    ->ArgNames({"windows", "sources"})
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

// The poll thread of an idle session for two seconds at its real pace: with no session
// (the tick lists the windows and stops there) and a Live session of one source in which
// nothing moves.
void BM_IdlePollThreadCpu(benchmark::State& bench) {
  auto& h = PollHarness::get();
  if (!h.backend || !h.desktop.ok()) {
    bench.SkipWithError("no X display");
    return;
  }
  if (!h.desktop.resize_to(50, *h.backend->window_server())) {
    bench.SkipWithError("the desktop's windows did not come on screen");
    return;
  }
  const auto sources = static_cast<std::size_t>(bench.range(0));
  auto state = h.state_with(sources, sources == 0 ? core::SessionStatus::Idle : core::SessionStatus::Live);
  for (auto _ : bench) {
    PollState poll = make_poll_state(state, {});
    core::Parker parker;
    const auto until = Clock::now() + std::chrono::seconds(2);
    double cpu = 0.0;
    std::thread worker([&] {
      const double c = thread_cpu_ms();
      PollPacing pacing;
      pacing.stop_requested = [&] { return Clock::now() >= until; };
      pacing.park = [&](std::chrono::nanoseconds d) { parker.park_for(d); };
      run_poll_loop(pacing, poll.ticks, [&] { poll_tick(poll); });
      cpu = thread_cpu_ms() - c;
    });
    worker.join();
    finish_poll(poll);
    bench.counters["cpu_ms_per_s"] = cpu / 2.0;
    bench.counters["ticks_per_s"] = static_cast<double>(poll.ticks) / 2.0;
  }
  const double anchor = xwininfo_ms();
  bench.counters["xwininfo_ms"] = anchor;
  bench.counters["onscreen"] = static_cast<double>(h.backend->window_server()->list_onscreen_windows().size());
  bench.counters["cores"] = usable_cores();
  bench.counters["load"] = poll_load_average();
}
BENCHMARK(BM_IdlePollThreadCpu)->Arg(0)->Arg(1)->ArgName("sources")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
