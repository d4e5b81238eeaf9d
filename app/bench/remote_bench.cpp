// The floating remote's steady work against a real desktop (run under a display with a
// window manager, e.g. scripts/with-display.sh): one round of the "remote" thread with six
// shared windows on screen and the front-window lookup on, and one apply of an unchanged
// view, five times a second in the program. Each is reported next to one
// `list_onscreen_windows()` of the same desktop in the same run (the ratio is what to compare
// between machines); the unchanged apply also counts its widget work, which must be none.
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "brelvano/app/app_state.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "brelvano/capture_x11/x11_backend.hpp"
#include "brelvano/platform/remote_content.hpp"
#include "runtime/remote/remote_runtime.hpp"

namespace {

using namespace brelvano;
using namespace brelvano::app;
using Clock = std::chrono::steady_clock;

double remote_ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Six plain top-level windows of this process, mapped and left to the window manager, and
// a live session sharing them.
struct RemoteHarness {
  std::shared_ptr<capture_x11::X11CaptureBackend> backend;
  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  std::vector<xcb_window_t> windows;
  std::shared_ptr<AppState> state;

  static RemoteHarness& get() {
    static RemoteHarness harness;
    return harness;
  }
  bool ok() const { return backend && state; }

 private:
  RemoteHarness() {
    auto created = capture_x11::X11CaptureBackend::create();
    if (!created || xcb_connection_has_error(conn) != 0) return;
    backend = *created;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    for (std::int16_t i = 0; i < 6; ++i) {
      const xcb_window_t w = xcb_generate_id(conn);
      xcb_create_window(conn, XCB_COPY_FROM_PARENT, w, screen->root, static_cast<std::int16_t>(40 + 60 * i),
                        static_cast<std::int16_t>(40 + 40 * i), 300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                        screen->root_visual, 0, nullptr);
      xcb_map_window(conn, w);
      windows.push_back(w);
    }
    xcb_flush(conn);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (listed() < windows.size() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (listed() < windows.size()) return;
    auto session = core::new_session(1280, 720);
    session.status = core::SessionStatus::Live;
    for (const auto w : windows) (void)core::add_session_source(session, w, "Bench", "window", {}, std::nullopt);
    state = std::make_shared<AppState>(backend, capture::list_test_pattern_windows(), "/nonexistent",
                                       std::make_shared<SettingsCell>(core::Settings{}), std::move(session),
                                       Clock::now(), backend->window_server());
  }
  std::size_t listed() const {
    std::size_t n = 0;
    for (const auto& w : backend->window_server()->list_onscreen_windows()) {
      n += std::find(windows.begin(), windows.end(), static_cast<xcb_window_t>(w.number)) != windows.end();
    }
    return n;
  }
};

double onscreen_listing_ms(capture::WindowServer& server) {
  std::vector<double> runs;
  for (int i = 0; i < 9; ++i) {
    const auto t = Clock::now();
    benchmark::DoNotOptimize(server.list_onscreen_windows());
    runs.push_back(remote_ms_since(t));
  }
  return median(runs);
}

void BM_RemoteRoundSixSources(benchmark::State& bench) {
  auto& h = RemoteHarness::get();
  if (!h.ok()) {
    bench.SkipWithError("no X display, or its windows did not come on screen");
    return;
  }
  std::vector<double> wall;
  std::size_t targeted = 0;
  for (auto _ : bench) {
    const auto t = Clock::now();
    const auto view = remote::build_remote_round(*h.state, false, true);
    wall.push_back(remote_ms_since(t));
    targeted += view.target_id.has_value();
  }
  const double anchor = onscreen_listing_ms(*h.backend->window_server());
  bench.counters["round_ms"] = median(wall);
  bench.counters["list_onscreen_ms"] = anchor;
  bench.counters["round_over_listing"] = anchor > 0.0 ? median(wall) / anchor : 0.0;
  bench.counters["rounds_with_target"] = static_cast<double>(targeted);
}
BENCHMARK(BM_RemoteRoundSixSources)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_RemoteUnchangedApply(benchmark::State& bench) {
  auto& h = RemoteHarness::get();
  if (!h.ok()) {
    bench.SkipWithError("no X display, or its windows did not come on screen");
    return;
  }
  std::size_t text_measures = 0;
  const platform::RemoteTextMeasure measure = [&](std::string_view text, double size, platform::RemoteFontWeight) {
    ++text_measures;
    return std::pair<double, double>(static_cast<double>(text.size()) * size * 0.5, size + 3);
  };
  const auto exists = [](std::string_view) { return true; };
  auto content = platform::new_remote_content();
  platform::RemoteView view;
  view.live = true;
  view.source_count = 6;
  view.target = "Bench";
  (void)platform::apply_remote_view(content, view, false, measure, exists);
  const auto changes_before = content.applied_changes;
  const auto measures_before = text_measures;
  std::vector<double> wall;
  for (auto _ : bench) {
    const auto t = Clock::now();
    benchmark::DoNotOptimize(platform::apply_remote_view(content, view, false, measure, exists));
    wall.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
  }
  const double anchor_us = onscreen_listing_ms(*h.backend->window_server()) * 1000.0;
  bench.counters["apply_us"] = median(wall);
  bench.counters["list_onscreen_us"] = anchor_us;
  bench.counters["apply_over_listing"] = anchor_us > 0.0 ? median(wall) / anchor_us : 0.0;
  // Both must stay 0: an unchanged view touches nothing.
  bench.counters["widget_changes"] = static_cast<double>(content.applied_changes - changes_before);
  bench.counters["text_measures"] = static_cast<double>(text_measures - measures_before);
}
BENCHMARK(BM_RemoteUnchangedApply)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
