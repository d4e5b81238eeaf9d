// The highlight follower against a real desktop (run under a display, e.g.
// scripts/with-display.sh): a slow-mode tick with six shared windows, next to one
// list_onscreen_windows() of the same desktop in the same run (the ratio is what to compare
// between machines), and the posts a static scene makes per second as the poll worker keeps
// republishing its listing (it must be 0 after the first sync).
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "brelvano/capture_x11/x11_backend.hpp"
#include "brelvano/core/settings.hpp"
#include "runtime/highlight/highlight_follow.hpp"

namespace {

using namespace brelvano;
using namespace brelvano::app;
using Clock = std::chrono::steady_clock;

constexpr int kSources = 6;

struct Harness {
  xcb_connection_t* conn = nullptr;
  std::shared_ptr<capture_x11::X11CaptureBackend> backend;
  std::shared_ptr<AppState> state;
  WindowSnapshotSlot slot;
  FollowEnv env;
  HighlightFollowState follow;
  std::size_t posts = 0;

  bool ready() const { return backend && state; }

  Harness() {
    conn = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn) != 0) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    std::vector<xcb_window_t> windows;
    for (int i = 0; i < kSources; ++i) {
      const xcb_window_t w = xcb_generate_id(conn);
      xcb_create_window(conn, XCB_COPY_FROM_PARENT, w, screen->root, static_cast<std::int16_t>(40 + 300 * i), 40, 280,
                        200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
      xcb_map_window(conn, w);
      windows.push_back(w);
    }
    xcb_flush(conn);
    auto created = capture_x11::X11CaptureBackend::create();
    if (!created) return;
    backend = *created;
    core::Session session = core::new_session(1920, 1080);
    for (const auto w : windows) (void)core::add_session_source(session, w, "App", "Title", {}, std::nullopt);
    session.status = core::SessionStatus::Live;
    state = std::make_shared<AppState>(backend, std::vector<capture::WindowInfo>{}, std::filesystem::temp_directory_path(),
                                       std::make_shared<SettingsCell>(core::default_settings()), std::move(session),
                                       Clock::now(), backend->window_server());
    // The window manager places the new windows first: wait until the listing holds still.
    auto previous = backend->window_server()->list_onscreen_windows();
    for (int still = 0, round = 0; still < 10 && round < 400; ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      auto next = backend->window_server()->list_onscreen_windows();
      still = next == previous ? still + 1 : 0;
      previous = std::move(next);
    }
    env = program_follow_env(nullptr, state);
    env.snapshot = [this] { return slot.current(); };
    env.publish_snapshot = [this](SharedOnscreenList list) { slot.publish(std::move(list)); };
    env.icon = [](std::int32_t) { return nullptr; };
    env.post_sync = [this](std::vector<platform::HighlightTarget>) { return ++posts, true; };
    env.post_move = [this](std::vector<platform::HighlightMove>) { return ++posts, true; };
    env.post_clear = [this] { return ++posts, true; };
    publish_listing();
    (void)highlight_follow_tick(follow, env);  // the first sync
    posts = 0;
  }
  ~Harness() {
    state.reset();
    backend.reset();
    if (conn != nullptr) xcb_disconnect(conn);
  }
  void publish_listing() {
    slot.publish(std::make_shared<const capture::OnscreenList>(backend->window_server()->list_onscreen_windows()));
  }
};

double us_of(const std::function<void()>& job, int rounds) {
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) job();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
}

void BM_SlowTickAgainstOneListing(benchmark::State& bench) {
  Harness h;
  if (!h.ready()) {
    bench.SkipWithError("needs a display");
    return;
  }
  const double listing_us = us_of([&] { benchmark::DoNotOptimize(h.backend->window_server()->list_onscreen_windows()); }, 50);
  double tick_total = 0;
  for (auto _ : bench) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(highlight_follow_tick(h.follow, h.env));
    tick_total += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  }
  const double tick_us = tick_total / static_cast<double>(bench.iterations());
  bench.counters["tick_us"] = tick_us;
  bench.counters["listing_us"] = listing_us;
  bench.counters["tick_per_listing"] = tick_us / listing_us;
  bench.counters["posts"] = static_cast<double>(h.posts);
}
BENCHMARK(BM_SlowTickAgainstOneListing)->Iterations(2000);

void BM_StaticScenePostsPerSecond(benchmark::State& bench) {
  Harness h;
  if (!h.ready()) {
    bench.SkipWithError("needs a display");
    return;
  }
  const auto start = Clock::now();
  for (auto _ : bench) {
    h.publish_listing();  // as the poll worker does every tick
    benchmark::DoNotOptimize(highlight_follow_tick(h.follow, h.env));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  bench.counters["posts_per_s"] = static_cast<double>(h.posts) / seconds;
}
BENCHMARK(BM_StaticScenePostsPerSecond)->Iterations(300);

}  // namespace
