// Global hot keys on the X server of scripts/with-display.sh:
//
// - Press to publish: an XTest press of the next-layout key (Ctrl+Alt+]) until
//   session_state_changed leaves the NextLayout action, on a draft of two sources; against
//   the anchor measured in the same run, an XTest press of another key until a bare X client
//   that grabbed it reads its KeyPress. The ratio says what the grab filter, the map lookup,
//   the blocking-pool hand-over and the publish add to the server's own delivery.
// - The start-up rebuild: 13 shortcuts, each grabbed four times (Lock and NumLock) with a
//   round trip to see errors; against one XSync round trip on the same connection.

#include <benchmark/benchmark.h>


#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/compiled_config.hpp"
#include "brelvano/app/plugins.hpp"
#include "brelvano/base/main_thread.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "brelvano/platform/x_errors.hpp"
#include "runtime/hotkeys/hotkey_registry.hpp"
#include "bench_display.hpp"

// Xlib's macros (Always, None) after the program's headers, which use those names.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include "bench_stats.hpp"

namespace brelvano::app {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// A program around the real key grabs: the plug-in on GDK's display, a draft of two sources.
struct HotkeyProgram {
  std::shared_ptr<Shell> app;
  std::shared_ptr<AppState> state;

  static std::unique_ptr<HotkeyProgram> make() {
    auto program = std::make_unique<HotkeyProgram>();
    program->app = std::make_shared<Shell>(build_app_configuration());
    program->app->add_plugin(std::make_unique<GlobalShortcutsPlugin>());
    install_desktop_shortcuts(program->app);
    auto settings = std::make_shared<SettingsCell>(core::default_settings());
    program->state = std::make_shared<AppState>(nullptr, capture::list_test_pattern_windows(),
                                                std::filesystem::temp_directory_path() / "brelvano-hotkey-bench",
                                                settings, core::new_session(1280, 720), Clock::now());
    {
      std::lock_guard lock(program->state->session->lock);
      auto& session = program->state->session->value;
      session.status = core::SessionStatus::Draft;
      for (int i = 0; i < 2; ++i) (void)core::add_session_source(session, 0x500001 + i, "App", "Title", {}, std::nullopt);
    }
    program->app->manage(program->state);
    return program;
  }
};

void fake_key(Display* tester, KeySym sym, bool down) {
  XTestFakeKeyEvent(tester, XKeysymToKeycode(tester, sym), down ? True : False, CurrentTime);
}
void fake_chord(Display* tester, KeySym key, bool down) {
  if (down) {
    fake_key(tester, XK_Control_L, true);
    fake_key(tester, XK_Alt_L, true);
    fake_key(tester, key, true);
  } else {
    fake_key(tester, key, false);
    fake_key(tester, XK_Alt_L, false);
    fake_key(tester, XK_Control_L, false);
  }
  XFlush(tester);
}

void pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (!done() && Clock::now() < until) g_main_context_iteration(nullptr, FALSE);
}

void BM_HotkeyPressToPublishAgainstABareClient(benchmark::State& state) {
  if (!bench::display_ready()) {
    state.SkipWithError("no X display (run under scripts/with-display.sh)");
    return;
  }
  auto program = HotkeyProgram::make();
  if (!rebuild_hotkeys(program->app)) {
    state.SkipWithError("the hot keys did not register");
    return;
  }
  Display* tester = XOpenDisplay(nullptr);
  Display* bare = XOpenDisplay(nullptr);
  if (tester == nullptr || bare == nullptr) {
    state.SkipWithError("no second X connection");
    return;
  }
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(tester, &event_base, &error_base, &major, &minor)) {
    state.SkipWithError("no XTest");
    return;
  }
  const KeyCode left = XKeysymToKeycode(bare, XK_bracketleft);
  XGrabKey(bare, left, ControlMask | Mod1Mask, DefaultRootWindow(bare), False, GrabModeAsync, GrabModeAsync);
  XSync(bare, False);

  std::atomic<std::int64_t> published_at{0};
  program->app->listen("session_state_changed", [&](const std::string&) {
    published_at.store(Clock::now().time_since_epoch().count());
  });

  constexpr int kPresses = 60;
  std::vector<double> ours;
  std::vector<double> anchor;
  for (auto _ : state) {
    for (int i = 0; i < kPresses; ++i) {
      published_at.store(0);
      const auto start = Clock::now();
      fake_chord(tester, XK_bracketright, true);
      pump_until([&] { return published_at.load() != 0; }, std::chrono::seconds(2));
      const auto stamp = published_at.load();
      fake_chord(tester, XK_bracketright, false);
      pump_until([] { return false; }, std::chrono::milliseconds(5));
      if (stamp != 0) ours.push_back(ms_since(start, Clock::time_point(Clock::duration(stamp))));

      const auto anchor_start = Clock::now();
      fake_chord(tester, XK_bracketleft, true);
      XEvent event;
      do {
        XNextEvent(bare, &event);
      } while (event.type != KeyPress);
      anchor.push_back(ms_since(anchor_start, Clock::now()));
      fake_chord(tester, XK_bracketleft, false);
      XSync(bare, False);
      while (XPending(bare) > 0) XNextEvent(bare, &event);
    }
  }
  XUngrabKey(bare, left, ControlMask | Mod1Mask, DefaultRootWindow(bare));
  XCloseDisplay(bare);
  XCloseDisplay(tester);
  const double ours_p50 = bench::percentile_of(ours, 0.5);
  const double anchor_p50 = bench::percentile_of(anchor, 0.5);
  state.counters["presses"] = static_cast<double>(ours.size());
  state.counters["p50_ms"] = ours_p50;
  state.counters["p95_ms"] = bench::percentile_of(ours, 0.95);
  state.counters["bare_p50_ms"] = anchor_p50;
  state.counters["bare_p95_ms"] = bench::percentile_of(anchor, 0.95);
  state.counters["p50_ratio"] = anchor_p50 > 0 ? ours_p50 / anchor_p50 : -1;
}
BENCHMARK(BM_HotkeyPressToPublishAgainstABareClient)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HotkeyRebuildAtStartUpAgainstOneRoundTrip(benchmark::State& state) {
  if (!bench::display_ready()) {
    state.SkipWithError("no X display (run under scripts/with-display.sh)");
    return;
  }
  auto program = HotkeyProgram::make();
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  std::vector<double> rebuilds;
  std::vector<double> round_trips;
  std::size_t registered = 0;
  for (auto _ : state) {
    // Every shortcut let go, so that each rebuild is a start-up one.
    (void)register_hotkeys(program->app, {});
    const auto start = Clock::now();
    (void)rebuild_hotkeys(program->app);
    rebuilds.push_back(ms_since(start, Clock::now()));
    {
      std::lock_guard lock(program->state->runtime.lock);
      registered = program->state->runtime.value.hotkeys.size();
    }
    const auto sync_start = Clock::now();
    XSync(display, False);
    round_trips.push_back(ms_since(sync_start, Clock::now()));
  }
  (void)register_hotkeys(program->app, {});
  const double rebuild_p50 = bench::percentile_of(rebuilds, 0.5);
  const double sync_p50 = bench::percentile_of(round_trips, 0.5);
  state.counters["shortcuts"] = static_cast<double>(registered);
  state.counters["rebuild_p50_ms"] = rebuild_p50;
  state.counters["xsync_p50_ms"] = sync_p50;
  state.counters["rebuild_in_round_trips"] = sync_p50 > 0 ? rebuild_p50 / sync_p50 : -1;
}
BENCHMARK(BM_HotkeyRebuildAtStartUpAgainstOneRoundTrip)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brelvano::app
