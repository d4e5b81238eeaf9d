// The highlight follower against a real desktop (run under a display, e.g.
// scripts/with-display.sh): a slow-mode tick with six shared windows, next to one
// list_onscreen_windows() of the same desktop in the same run (the ratio is what to compare
// between machines), the posts a static scene makes per second as the poll worker keeps
// republishing its listing (it must be 0 after the first sync), and how many ticks pass from
// a shared window standing in front of its outline and tab to the posted re-order (it must be
// 1), with the order check passing again once that re-order is applied.
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "brelvano/capture_x11/x11_backend.hpp"
#include "brelvano/core/settings.hpp"
#include "brelvano/platform/window_highlight.hpp"
#include "runtime/highlight/highlight_follow.hpp"

namespace {

using namespace brelvano;
using namespace brelvano::app;
using Clock = std::chrono::steady_clock;

constexpr int kSources = 6;

// The id of the root's child that holds `w`: its frame once the window manager reparented it.
xcb_window_t top_level_of(xcb_connection_t* conn, xcb_window_t w) {
  for (int level = 0; level < 8; ++level) {
    xcb_query_tree_reply_t* reply = xcb_query_tree_reply(conn, xcb_query_tree(conn, w), nullptr);
    if (reply == nullptr) return w;
    const xcb_window_t parent = reply->parent;
    const xcb_window_t root = reply->root;
    std::free(reply);
    if (parent == root || parent == XCB_WINDOW_NONE) return w;
    w = parent;
  }
  return w;
}

void restack(xcb_connection_t* conn, xcb_window_t w, xcb_window_t sibling, std::uint32_t mode) {
  const std::uint32_t values[] = {sibling, mode};
  xcb_configure_window(conn, w, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
}

// A round trip: every request sent before it has been carried out when it returns, so the
// backend's own connection lists the stacking they left.
void settle(xcb_connection_t* conn) { std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr)); }

struct Harness {
  xcb_connection_t* conn = nullptr;
  std::shared_ptr<capture_x11::X11CaptureBackend> backend;
  std::shared_ptr<AppState> state;
  WindowSnapshotSlot slot;
  FollowEnv env;
  HighlightFollowState follow;
  std::vector<xcb_window_t> windows;
  platform::OverlayNumbersMap numbers;  // none until a benchmark gives a window its overlays
  std::size_t posts = 0;
  std::size_t reorders = 0;  // rows posted with their re-order asked for

  bool ready() const { return backend && state; }

  Harness() {
    conn = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn) != 0) return;
    screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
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
    env.overlay_numbers = [this] { return numbers; };
    env.post_sync = [this](std::vector<platform::HighlightTarget> rows) {
      for (const auto& row : rows) reorders += row.reorder ? 1 : 0;
      return ++posts, true;
    };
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

  // An outline and a tab for the first shared window, as the overlays are: override-redirect
  // windows of ours, here bare ones, stacked directly above it; the follower reads their
  // numbers as the platform publishes them. Returns the source's key.
  std::uint64_t give_first_window_overlays() {
    const std::uint32_t override_redirect = 1;
    for (int i = 0; i < 2; ++i) {
      const xcb_window_t w = xcb_generate_id(conn);
      xcb_create_window(conn, XCB_COPY_FROM_PARENT, w, screen->root, 40, 10, 280, 30, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                        screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, &override_redirect);
      xcb_map_window(conn, w);
      (i == 0 ? outline : tab) = w;
    }
    target_frame = top_level_of(conn, windows.front());
    std::uint64_t key = 0;
    {
      const std::scoped_lock lock(state->session->lock);
      key = state->session->value.sources.front().id;
    }
    platform::OverlayNumbers record;
    record.outline = outline;
    record.tab = tab;
    record.ordered_in = {outline, tab};
    numbers[key] = record;
    put_overlays_above();
    return key;
  }
  // What the main thread's re-order does: the outline and then the tab directly in front of
  // the window.
  void put_overlays_above() {
    restack(conn, outline, target_frame, XCB_STACK_MODE_ABOVE);
    restack(conn, tab, outline, XCB_STACK_MODE_ABOVE);
    settle(conn);
  }
  // The list another client's raise of the window leaves: the window in front of both. The
  // overlays go beneath it rather than the window above them, since a raise of a managed
  // window passes through the window manager, which need not stack it over override-redirect
  // windows.
  void put_window_in_front() {
    restack(conn, outline, target_frame, XCB_STACK_MODE_BELOW);
    restack(conn, tab, target_frame, XCB_STACK_MODE_BELOW);
    settle(conn);
  }
  bool order_ok(std::uint64_t key) const {
    const auto listing = slot.current().windows;
    if (!listing) return false;
    const auto& record = numbers.at(key);
    return platform::overlays_directly_above(*listing, windows.front(), record.ordered_in) &&
           platform::overlay_order_ok(*listing, record);
  }

  xcb_screen_t* screen = nullptr;
  xcb_window_t outline = 0;
  xcb_window_t tab = 0;
  xcb_window_t target_frame = 0;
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

// Each round: the shared window comes to stand in front of its outline and tab, the follower
// ticks (the poll worker republishing before each) until it posts the re-order, the re-order
// is applied to the stacking, and one more tick must find the order good and post nothing.
void BM_HighlightRaiseToRepairedOrderInTicks(benchmark::State& bench) {
  Harness h;
  if (!h.ready()) {
    bench.SkipWithError("needs a display");
    return;
  }
  const std::uint64_t key = h.give_first_window_overlays();
  h.publish_listing();
  (void)highlight_follow_tick(h.follow, h.env);
  if (!h.order_ok(key) || h.reorders != 0) {
    bench.SkipWithError("the overlays could not be stacked above the window");
    return;
  }
  const double listing_us = us_of([&] { benchmark::DoNotOptimize(h.backend->window_server()->list_onscreen_windows()); }, 50);
  constexpr int kGiveUpAfter = 10;
  double ticks_total = 0;
  double repair_tick_total = 0;
  int repaired = 0;
  int unseen = 0;
  for (auto _ : bench) {
    h.put_window_in_front();
    h.publish_listing();
    if (h.order_ok(key)) ++unseen;  // the stacking did not change: the round measures nothing
    const std::size_t before = h.reorders;
    int ticks = 0;
    while (h.reorders == before && ticks < kGiveUpAfter) {
      if (ticks > 0) h.publish_listing();
      const auto start = Clock::now();
      benchmark::DoNotOptimize(highlight_follow_tick(h.follow, h.env));
      repair_tick_total += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
      ++ticks;
    }
    ticks_total += ticks;
    h.put_overlays_above();
    h.publish_listing();
    const std::size_t posts_before = h.posts;
    benchmark::DoNotOptimize(highlight_follow_tick(h.follow, h.env));
    if (h.order_ok(key) && h.posts == posts_before) ++repaired;
  }
  const double rounds = static_cast<double>(bench.iterations());
  const double tick_us = repair_tick_total / ticks_total;
  bench.counters["ticks_to_repair"] = ticks_total / rounds;
  bench.counters["order_ok_after"] = repaired / rounds;
  bench.counters["tick_us"] = tick_us;
  bench.counters["listing_us"] = listing_us;
  bench.counters["tick_per_listing"] = tick_us / listing_us;
  if (unseen > 0) bench.SkipWithError("the window did not come in front of its overlays");
}
BENCHMARK(BM_HighlightRaiseToRepairedOrderInTicks)->Iterations(20);

}  // namespace
