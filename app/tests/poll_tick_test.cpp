/*
 * Drives the poll worker's tick by hand and checks what it does to the session, the capture
 * streams and its hooks. A fake window server supplies the on-screen windows and the frontmost
 * process, and a counting backend stands in for real capture. A typical test changes the session
 * or the server, calls tick(), then reads the session copy, the hook counters and the backend's
 * records. Tests of popups tick once first, because windows present at that tick count as already
 * known. Related streams start on other threads, so tests wait for their results. The pacing tests
 * replace the wait, so none sleeps through a period.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "brelvano/base/threads.hpp"
#include "brelvano/capture/fake_window_server.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "runtime/canvas/pointer.hpp"
#include "runtime/capture.hpp"
#include "runtime/highlight/window_snapshot.hpp"
#include "runtime/poll/active_source.hpp"
#include "runtime/poll/poll_tick.hpp"
#include "runtime/poll/related.hpp"
#include "support/log_capture.hpp"

namespace brelvano::app {
namespace {

using namespace std::chrono_literals;
using capture::OnscreenWindow;
using capture::WindowId;

// The condition is called with no lock held, so it must take the ones it needs. It gets one last
// try after the deadline, so a thread that overslept does not report failure for something that
// has meanwhile come true.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return condition();
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A backend whose streams the test counts: every start and related start is
// recorded, a related start can be held until released, and stops are counted
// per window.
class CountingBackend final : public capture::CaptureBackend {
 public:
  std::string_view name() const noexcept override { return "counting"; }
  capture::CaptureResult<std::vector<capture::WindowInfo>> list_windows() override { return {}; }
  // The frame callback is dropped, so these streams deliver no frames; tests look at which windows
  // were started and with which settings.
  capture::CaptureResult<capture::StreamHandle> start(WindowId window, const capture::StreamConfig& config,
                                                      capture::StreamCallback) override {
    std::lock_guard lock(mutex);
    starts.push_back(window);
    configs.push_back(config);
    return handle(window);
  }
  capture::CaptureResult<capture::StreamHandle> start_related(WindowId window, const capture::StreamConfig&,
                                                              capture::StreamCallback) override {
    // A unique_lock is needed because the wait below must give up the mutex while a start is held;
    // otherwise release() and later starts would block.
    std::unique_lock lock(mutex);
    // The number is taken before the window is appended, so the first call is 0. With `held` set
    // to {0}, the first start hangs and the second, number 1, goes through.
    const int call = static_cast<int>(related_starts.size());
    related_starts.push_back(window);
    changed.notify_all();
    changed.wait(lock, [&] { return !held.contains(call); });
    // Checked after the hold, so what counts is the content of `failing` when the start is let go.
    if (failing.contains(window)) return std::unexpected(capture::CaptureError::window_not_found(window));
    return handle(window);
  }
  capture::PermissionState permission_state() override { return capture::PermissionState::NotRequired; }
  capture::PermissionState request_permission() override { return capture::PermissionState::NotRequired; }
  capture::CaptureResult<capture::Thumbnail> thumbnail(WindowId, std::uint32_t, std::uint32_t, bool) override {
    return std::unexpected(capture::CaptureError::unsupported("thumbnails"));
  }
  std::vector<capture::CaptureResult<capture::Thumbnail>> thumbnails(std::span<const WindowId>, std::uint32_t,
                                                                     std::uint32_t, bool) override {
    return {};
  }
  std::optional<capture::Thumbnail> app_icon(std::int32_t, std::uint32_t) override { return {}; }

  // Releasing a number that is not held does nothing, which lets tear-down release a whole range.
  // All waiters are woken because each waits for its own number.
  void release(int call) {
    std::lock_guard lock(mutex);
    held.erase(call);
    changed.notify_all();
  }
  int related_start_count() {
    std::lock_guard lock(mutex);
    return static_cast<int>(related_starts.size());
  }
  // Looks before reading, so a window that was not stopped gives 0 and gains no entry.
  int stops_of(WindowId w) {
    std::lock_guard lock(mutex);
    return stops.contains(w) ? stops.at(w) : 0;
  }
  int start_count() {
    std::lock_guard lock(mutex);
    return static_cast<int>(starts.size());
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<WindowId> starts;
  std::vector<capture::StreamConfig> configs;
  std::vector<WindowId> related_starts;
  std::set<int> held;  // related-start calls (0-based) that wait for release
  // Windows whose related start reports "window not found"; start() does not consult this set.
  std::set<WindowId> failing;
  std::map<WindowId, int> stops;

 private:
  // Called with the mutex held, but the stop callback takes the mutex itself when the stream ends.
  // A handle must therefore not be ended by code that holds the mutex. The callback keeps a plain
  // pointer to this backend, which has to outlive the handle.
  capture::StreamHandle handle(WindowId window) {
    return capture::StreamHandle(
        [this, window] {
          std::lock_guard lock(mutex);
          ++stops[window];
        },
        window);
  }
};

// Discards capture events; tests set source states themselves through set_status().
struct NoCaptureEvents final : SourceCaptureEvents {
  void source_state_changed(const core::SessionSource&) override {}
  void permission_state_changed(capture::PermissionState) override {}
};

constexpr std::uint32_t kPid = 4242;
constexpr std::uint32_t kOtherPid = 5151;
constexpr WindowId kEditor = 0x400001;
constexpr WindowId kTerminal = 0x500001;
const capture::WindowFrame kEditorFrame{100, 100, 800, 600};

// The defaults describe an ordinary window of the editor's process. Tests change alpha or the
// transient parent on the returned value when they need to.
OnscreenWindow window(WindowId number, capture::WindowFrame bounds, std::uint32_t pid = kPid,
                      std::int32_t layer = 0) {
  OnscreenWindow w;
  w.number = number;
  w.bounds = bounds;
  w.owner_pid = pid;
  w.layer = layer;
  return w;
}

// Layer 101 is what sets it apart from the ordinary windows on layer 0.
OnscreenWindow menu(WindowId number, float x, float y, std::uint32_t pid = kPid) {
  return window(number, {x, y, 120, 200}, pid, 101);
}

// Holds a live 1280x720 session whose hooks count or record their calls. The test's own thread
// runs the ticks, so it can read `poll` between them without a lock, except for the stream records
// that start threads also write.
class PollTick : public ::testing::Test {
 protected:
  void SetUp() override {
    core::Settings settings;
    // Resolution and frame rate agree with the session created below, so the first tick finds no
    // output change and restarts nothing.
    settings.outputResolution = core::OutputResolution::P720;
    settings.frameRate = 30;
    auto session = core::new_session(1280, 720);
    // A new session is idle, and for an idle one a tick does little more than refresh the window
    // snapshot.
    session.status = core::SessionStatus::Live;
    state = std::make_shared<AppState>(backend, capture::list_test_pattern_windows(), "/nonexistent",
                                       std::make_shared<SettingsCell>(std::move(settings)), std::move(session),
                                       std::chrono::steady_clock::now(), server);
    PollHooks hooks;
    hooks.publish_session = [this] { ++publishes; };
    hooks.end_empty_draft = [this] { ++draft_ends; };
    hooks.permission_denied = [this] { ++permission_notices; };
    // Read at each call, so a test can open the presenter after set-up.
    hooks.presenter_exists = [this] { return presenter_open; };
    hooks.resize_presenter = [this](std::uint32_t w, std::uint32_t h) -> std::expected<void, PollError> {
      resizes.emplace_back(w, h);
      return {};
    };
    hooks.post_sharing_check = [this](std::uint32_t w, std::uint32_t h) { sharing_checks.emplace_back(w, h); };
    hooks.capture_events = std::make_shared<NoCaptureEvents>();
    poll = make_poll_state(state, std::move(hooks));
    // Windows with this process id are treated as the program's own; tests use 999 for Studio or
    // the Presenter.
    poll.own_pid = 999;
  }
  void TearDown() override {
    // Some tests have already called this themselves, so it has to accept a second call.
    finish_poll(poll);
    // Related starts are detached threads: let them end before the fakes go.
    for (int call = 0; call < 64; ++call) backend->release(call);
    // The count of running starts is shared by the whole process, so a thread left over here would
    // also disturb the next test.
    ASSERT_TRUE(wait_until([] { return related_starts_in_flight() == 0; }));
  }

  // Adds the source to the session but starts no capture. Ids count up from 1 in a fresh session,
  // which is why expected log lines name source 1 and source 2.
  std::uint32_t add_source(WindowId w, const char* app = "Editor") {
    std::lock_guard lock(state->session->lock);
    return *core::add_session_source(state->session->value, w, app, "title", {}, std::nullopt);
  }
  // Changes the kind alone and leaves the rest of the status as it was. An id that is not in the
  // session changes nothing.
  void set_status(std::uint32_t source, core::SourceStatusKind kind) {
    std::lock_guard lock(state->session->lock);
    for (auto& s : state->session->value.sources) {
      if (s.id == source) s.status.kind = kind;
    }
  }
  // Returns a copy, so assertions can read it without holding the lock that the next tick needs.
  core::Session session() {
    std::lock_guard lock(state->session->lock);
    return state->session->value;
  }
  // The count goes up after the pass, as it is the caller's job and not poll_tick's. The first
  // pass therefore runs with 0 and the tenth with 9.
  void tick() {
    poll_tick(poll);
    ++poll.ticks;
  }
  // Keeps the session's order, which is back to front. The result is empty both for a source
  // without an entry and for one whose entry lists no windows.
  std::vector<WindowId> related_of(std::uint32_t source) {
    std::vector<WindowId> out;
    const auto s = session();
    if (auto it = s.relatedWindows.find(source); it != s.relatedWindows.end()) {
      for (const auto& w : it->second.windows) out.push_back(w.window);
    }
    return out;
  }
  // True once the start thread has stored its stream. A record alone is not enough: it exists
  // while the start is still running and stays after a failed one.
  bool has_related_handle(std::uint32_t source, WindowId w) {
    const auto it = poll.related_entries.find(source);
    if (it == poll.related_entries.end()) return false;
    std::lock_guard lock(it->second.streams->lock);
    const auto r = it->second.streams->records.find(w);
    return r != it->second.streams->records.end() && r->second.handle.has_value();
  }
  // Frame slots are keyed by source and window together, so the same window under another source
  // would not count.
  bool has_related_slot(std::uint32_t source, WindowId w) {
    std::lock_guard lock(state->related_frames->lock);
    return state->related_frames->value.contains({source, w});
  }
  void set_frame_rate(std::uint32_t fps) {
    std::unique_lock lock(state->settings->lock);
    state->settings->value.frameRate = fps;
  }

  // Members are destroyed in reverse order, so the poll and app states are gone before these two
  // references to the fakes are dropped.
  std::shared_ptr<CountingBackend> backend = std::make_shared<CountingBackend>();
  std::shared_ptr<capture::FakeWindowServer> server = std::make_shared<capture::FakeWindowServer>();
  std::shared_ptr<AppState> state;
  PollState poll;
  int publishes = 0;
  int draft_ends = 0;
  int permission_notices = 0;
  bool presenter_open = false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> resizes;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sharing_checks;
};

// --- Pacing ---------------------------------------------------------------

TEST(PollPacingTest, ALongTickIsFollowedAtOnceAShortOneByTheRestOfThePeriod) {
  struct Row {
    std::chrono::milliseconds tick;
    std::optional<std::chrono::milliseconds> park;
  };
  // The period is 100 ms and the wait is what the tick left of it: 30 ms leaves 70 ms. A tick of
  // exactly 100 ms still parks, for zero time, while one of 250 ms skips the park altogether.
  const Row rows[] = {{250ms, std::nullopt}, {30ms, 70ms}, {100ms, 0ms}, {0ms, 100ms}};
  for (const auto& row : rows) {
    auto clock = std::chrono::steady_clock::time_point{};
    std::vector<std::chrono::nanoseconds> parks;
    int ticks_run = 0;
    PollPacing pacing;
    pacing.now = [&] { return clock; };
    pacing.stop_requested = [&] { return ticks_run == 2; };
    pacing.park = [&](std::chrono::nanoseconds d) { parks.push_back(d); };
    std::uint64_t ticks = 0;
    run_poll_loop(pacing, ticks, [&] {
      // The tick itself moves the fake clock, so its length is exact and no real time passes.
      clock += row.tick;
      ++ticks_run;
    });
    EXPECT_EQ(ticks, 2u) << row.tick.count();
    if (row.park) {
      // Only after the first tick: after the second the stop is already seen.
      ASSERT_EQ(parks.size(), 1u) << row.tick.count();
      EXPECT_EQ(parks[0], *row.park) << row.tick.count();
    } else {
      EXPECT_TRUE(parks.empty()) << row.tick.count();
    }
  }
}

TEST(PollPacingTest, AStopDuringTheWaitEndsTheLoopBeforeAnotherTick) {
  bool stop = false;
  int ticks_run = 0;
  PollPacing pacing;
  pacing.stop_requested = [&] { return stop; };
  pacing.park = [&](std::chrono::nanoseconds) { stop = true; };  // the stopper's wake-up
  std::uint64_t ticks = 0;
  run_poll_loop(pacing, ticks, [&] { ++ticks_run; });
  EXPECT_EQ(ticks_run, 1);
  EXPECT_EQ(ticks, 1u);

  // A stop before the first tick: no tick at all.
  std::uint64_t none = 0;
  // `stop` is still true from the first run, so the same pacing now starts out stopped.
  run_poll_loop(pacing, none, [&] { ++ticks_run; });
  EXPECT_EQ(none, 0u);
}

TEST(PollPacingTest, AClockGoingBackwardsCountsAsAnInstantTick) {
  // Starts an hour in, so that stepping back five seconds stays well above the clock's zero.
  auto clock = std::chrono::steady_clock::time_point{} + 1h;
  std::vector<std::chrono::nanoseconds> parks;
  bool stop = false;
  PollPacing pacing;
  pacing.now = [&] { return clock; };
  pacing.stop_requested = [&] { return stop; };
  pacing.park = [&](std::chrono::nanoseconds d) {
    parks.push_back(d);
    stop = true;
  };
  std::uint64_t ticks = 0;
  // The measured length is minus 5 s. Subtracting that from the period would give a wait of 5.1 s;
  // counted as zero, it gives the full 100 ms.
  run_poll_loop(pacing, ticks, [&] { clock -= 5s; });
  ASSERT_EQ(parks.size(), 1u);
  EXPECT_EQ(parks[0], 100ms);
}

// --- Closed sources, permission notices -------------------------------------

TEST_F(PollTick, TwoClosedSourcesLeaveInSessionOrderEachWithItsOwnPublication) {
  testing::LogCapture log("debug");
  const auto a = add_source(kEditor, "Editor");
  const auto b = add_source(kTerminal, "Terminal");
  const auto c = add_source(0x600001, "Mail");
  // Captures are really started here, so each source has a stream whose stop can be counted and a
  // frame slot that must go with it.
  for (const auto& [id, w] : {std::pair{a, kEditor}, std::pair{b, kTerminal}, std::pair{c, WindowId{0x600001}}}) {
    ASSERT_TRUE(start_source_capture(state, poll.hooks.capture_events, id, w));
  }
  {
    std::lock_guard lock(state->window_size.saved_frames.lock);
    // Terminal gets no saved frame, so its removal also covers a closed source with nothing saved.
    state->window_size.saved_frames.value = {{kEditor, a, 1, {}, {}}, {0x600001, c, 1, {}, {}}};
  }
  {
    std::lock_guard lock(state->window_size.auto_fit.lock);
    for (const auto id : {a, b, c}) state->window_size.auto_fit.value.windows[id].fitted_size = {640.0F, 480.0F};
  }
  set_status(a, core::SourceStatusKind::Closed);
  set_status(b, core::SourceStatusKind::Closed);
  tick();
  const auto s = session();
  ASSERT_EQ(s.sources.size(), 1u);
  EXPECT_EQ(s.sources[0].id, c);
  // Two removals in one tick still publish twice, once for each source.
  EXPECT_EQ(publishes, 2);
  EXPECT_EQ(draft_ends, 2) << "every removal asks whether an empty draft ends";
  EXPECT_EQ(log.matching("closed; removed"),
            (std::vector<std::string>{"source 1 (Editor) closed; removed", "source 2 (Terminal) closed; removed"}));
  EXPECT_EQ(backend->stops_of(kEditor), 1);
  EXPECT_EQ(backend->stops_of(kTerminal), 1);
  EXPECT_EQ(backend->stops_of(0x600001), 0);
  {
    std::lock_guard lock(state->window_size.saved_frames.lock);
    ASSERT_EQ(state->window_size.saved_frames.value.size(), 1u);
    EXPECT_EQ(state->window_size.saved_frames.value[0].source, c);
  }
  {
    std::lock_guard lock(state->window_size.auto_fit.lock);
    const auto& fits = state->window_size.auto_fit.value.windows;
    EXPECT_EQ(fits.size(), 1u);
    EXPECT_TRUE(fits.contains(c)) << "only the closed sources' fit memory goes";
  }
  std::lock_guard lock(state->frames->lock);
  // The slot that remains belongs to Mail, the source that did not close.
  EXPECT_EQ(state->frames->value.size(), 1u);
}

TEST_F(PollTick, AClosedSourceACommandRemovedFirstIsOnlyADebugLine) {
  testing::LogCapture log("debug");
  const auto a = add_source(kEditor);
  ASSERT_TRUE(start_source_capture(state, poll.hooks.capture_events, a, kEditor));
  // Id 77 is not in the session. It plays a source that was copied as closed and then removed by
  // someone else before the worker got to it.
  const SourceCopy gone[] = {{kTerminal, {core::SourceStatusKind::Closed, {}}, 77}};
  // Called directly because a full tick would take its own copy of the session, and that could not
  // contain the stale entry.
  remove_closed_sources(poll, gone);
  EXPECT_EQ(publishes, 0);
  EXPECT_EQ(draft_ends, 0);
  EXPECT_EQ(backend->stops_of(kEditor), 0);
  EXPECT_EQ(log.matching("remove closed source 77: ").size(), 1u);
  EXPECT_TRUE(log.matching("closed; removed").empty());
}

TEST_F(PollTick, OneNoticePerEntryIntoPermissionDenied) {
  const auto a = add_source(kEditor);
  set_status(a, core::SourceStatusKind::PermissionDenied);
  // The first tick gives the notice and remembers the source; the other four find it remembered
  // and stay silent.
  for (int i = 0; i < 5; ++i) tick();
  EXPECT_EQ(permission_notices, 1);
  set_status(a, core::SourceStatusKind::Live);
  // This tick must see the source as live, since that is what makes the worker forget it and lets
  // the next denial count as a new one.
  tick();
  set_status(a, core::SourceStatusKind::PermissionDenied);
  tick();
  tick();
  EXPECT_EQ(permission_notices, 2);
  EXPECT_EQ(poll.denied_sources, (std::set<std::uint32_t>{a}));
  {
    std::lock_guard lock(state->session->lock);
    (void)core::remove_session_source(state->session->value, a);
  }
  tick();
  EXPECT_TRUE(poll.denied_sources.empty()) << "a source that left is forgotten";
}

// --- Output changes and the sharing check ------------------------------------

TEST_F(PollTick, AFrameRateChangeRestartsEveryCaptureAndPublishesWithoutResizingADraft) {
  testing::LogCapture log;
  add_source(kEditor);
  add_source(kTerminal);
  {
    std::lock_guard lock(state->session->lock);
    state->session->value.status = core::SessionStatus::Draft;
  }
  tick();
  // add_source() started no capture, so any start counted from here on comes from the output
  // change.
  EXPECT_EQ(backend->start_count(), 0) << "an unchanged output restarts nothing";
  set_frame_rate(60);
  tick();
  // Sources are restarted in session order.
  EXPECT_EQ(backend->starts, (std::vector<WindowId>{kEditor, kTerminal}));
  EXPECT_EQ(backend->configs.back().fps, 60u);
  // The capture limit is twice the canvas width: 2 x 1280 here, and 2 x 1920 = 3840 in the 1080p
  // test.
  EXPECT_EQ(backend->configs.back().max_width, 2560u);
  EXPECT_TRUE(resizes.empty());
  // Two captures restarted, but the change is published once.
  EXPECT_EQ(publishes, 1);
  EXPECT_EQ(log.matching("output changed live: 1280x720 @ 60 fps").size(), 1u);
  tick();
  EXPECT_EQ(backend->start_count(), 2) << "applied once";
}

TEST_F(PollTick, AResolutionChangeResizesTheCanvasAndTheOpenPresenter) {
  add_source(kEditor);
  // With the presenter open, the resize hook must be called as well as the canvas changed.
  presenter_open = true;
  {
    std::unique_lock lock(state->settings->lock);
    state->settings->value.outputResolution = core::OutputResolution::P1080;
  }
  tick();
  const auto s = session();
  EXPECT_EQ(s.canvasWidth, 1920u);
  EXPECT_EQ(s.canvasHeight, 1080u);
  EXPECT_EQ(resizes, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1920, 1080}}));
  EXPECT_EQ(backend->configs.back().max_width, 3840u);
}

TEST_F(PollTick, TheSharingCheckGoesOnTheTenthAndTwentiethTickWithTheRunningCanvasSize) {
  add_source(kEditor);
  // Nine passes run with counts 0 to 8; the check belongs to the tenth, which runs with 9.
  for (int i = 0; i < 9; ++i) tick();
  EXPECT_TRUE(sharing_checks.empty());
  tick();
  ASSERT_EQ(sharing_checks.size(), 1u);
  EXPECT_EQ(sharing_checks[0], (std::pair<std::uint32_t, std::uint32_t>{1280, 720}));
  for (int i = 0; i < 9; ++i) tick();
  EXPECT_EQ(sharing_checks.size(), 1u);
  tick();
  EXPECT_EQ(sharing_checks.size(), 2u);
}

TEST_F(PollTick, AnIdleSessionOnlyRefreshesTheWindowSnapshot) {
  {
    std::lock_guard lock(state->session->lock);
    // Replaces the live session from set-up with a fresh, idle one.
    state->session->value = core::new_session(1280, 720);
  }
  server->set_onscreen({window(kEditor, kEditorFrame)});
  // The hit list is shared by the whole process, so one left by an earlier test is cleared first.
  publish_pointer_hit_list(nullptr);
  // The snapshot's generation also carries over between tests, so the test compares against the
  // value found here and not against zero.
  const auto before = current_window_snapshot().generation;
  for (int i = 0; i < 10; ++i) tick();
  EXPECT_EQ(current_window_snapshot().generation, before + 10);
  ASSERT_TRUE(current_window_snapshot().windows);
  EXPECT_EQ(current_window_snapshot().windows->size(), 1u);
  EXPECT_FALSE(pointer_hit_list());
  // Ten ticks have passed, which in a live session would have brought one check.
  EXPECT_TRUE(sharing_checks.empty());
  EXPECT_EQ(publishes, 0);
}

// --- Frontmost window and active source ---------------------------------------

TEST(FrontmostTest, TheFirstOrdinaryVisibleWindowOfAtLeast48PointsOfTheFrontmostProcess) {
  auto faint = window(2, {0, 0, 500, 500});
  faint.alpha = 0.01f;
  // The list runs front to back, so the order decides. For kPid, windows 1, 2 and 3 each fail one
  // condition, and window 4 is exactly 48 x 48, which is just enough. Window 5 would also do but
  // lies behind it.
  const capture::OnscreenList list = {window(9, {0, 0, 500, 500}, kOtherPid), window(1, {0, 0, 500, 40}),
                                      faint, window(3, {0, 0, 500, 500}, kPid, 101),
                                      window(4, {0, 0, 48, 48}), window(5, {0, 0, 500, 500})};
  EXPECT_EQ(find_frontmost(kPid, list).window, 4u) << "40 high, alpha 0.01 and a menu are skipped";
  EXPECT_EQ(find_frontmost(kOtherPid, list).window, 9u);
  EXPECT_FALSE(find_frontmost(std::nullopt, list).window);
  EXPECT_FALSE(find_frontmost(0u, list).pid) << "pid 0 is no process";
  EXPECT_FALSE(find_frontmost(77u, list).window);
}

TEST_F(PollTick, FollowActivePublishesOnceForANewFrontmostSourceAndIgnoresOwnAndUnsharedWindows) {
  const auto a = add_source(kEditor);
  const auto b = add_source(kTerminal, "Terminal");
  {
    std::lock_guard lock(state->session->lock);
    state->session->value.layout = core::LayoutKind::FollowActive;
    state->session->value.activeSource = a;
  }
  // The own and the unshared window are on screen too, so when their process is frontmost a window
  // is found and it is the match with a source that fails.
  const capture::OnscreenList list = {window(kTerminal, {1000, 100, 600, 400}, kOtherPid),
                                      window(kEditor, kEditorFrame), window(0x700001, {0, 0, 300, 300}, 999),
                                      window(0x800001, {0, 0, 300, 300}, 6060)};
  server->set_onscreen(list);
  server->set_frontmost(kOtherPid);
  tick();
  // Editor was active at the start, so this is a real change and earns one publication.
  EXPECT_EQ(session().activeSource, b);
  EXPECT_EQ(publishes, 1);
  tick();
  tick();
  EXPECT_EQ(publishes, 1) << "the same frontmost window publishes nothing";

  server->set_frontmost(999u);  // this program (Studio, the Presenter)
  tick();
  server->set_frontmost(6060u);  // an application that is not shared
  tick();
  server->set_frontmost(std::nullopt);
  tick();
  EXPECT_EQ(session().activeSource, b);
  EXPECT_EQ(publishes, 1);

  {
    std::lock_guard lock(state->session->lock);
    // Outside followActive the active source is still tracked, so switching the layout back later
    // starts from the right one.
    state->session->value.layout = core::LayoutKind::AutoGrid;
  }
  server->set_frontmost(kPid);
  tick();
  EXPECT_EQ(session().activeSource, a) << "stored";
  EXPECT_EQ(publishes, 1) << "but not published outside followActive";
}

TEST_F(PollTick, AFrontmostMenuOfASourceMakesThatSourceActive) {
  const auto a = add_source(kEditor);
  const auto b = add_source(kTerminal, "Terminal");
  {
    std::lock_guard lock(state->session->lock);
    state->session->value.layout = core::LayoutKind::FollowActive;
    state->session->value.activeSource = b;
  }
  server->set_onscreen({window(kEditor, kEditorFrame), window(kTerminal, {1000, 100, 600, 400}, kOtherPid)});
  tick();  // tracking begins: the editor's windows now are known
  // A dialog of the editor (layer 0, transient for it, 300 x 200) is frontmost.
  auto dialog = window(0x400009, {300, 300, 300, 200});
  // This links the dialog to the editor. It sits on layer 0 like any ordinary window, so the layer
  // does not mark it as a popup.
  dialog.transient_for = kEditor;
  server->set_onscreen({dialog, window(kEditor, kEditorFrame), window(kTerminal, {1000, 100, 600, 400}, kOtherPid)});
  server->set_frontmost(kPid);
  tick();
  EXPECT_EQ(related_of(a), (std::vector<WindowId>{0x400009}));
  // The dialog is not itself a shared window. It leads to the editor because the same tick has
  // just listed it among the editor's related windows.
  EXPECT_EQ(session().activeSource, a);
  EXPECT_EQ(publishes, 1);
}

// --- Pointer hits ---------------------------------------------------------

TEST_F(PollTick, ThePointerListPutsTestPatternsFirstAndSkipsOwnFaintAndScreenSaverWindows) {
  const WindowId pattern = capture::kTestPatternFirstId;
  // The editor is added first and the pattern second, so the order of the hits below cannot come
  // from the session's order.
  const auto a = add_source(kEditor);
  const auto t = add_source(pattern, "Test Pattern");
  {
    std::lock_guard lock(state->runtime.lock);
    // The fake server's on-screen list holds no test patterns, so they are entered among the last
    // seen windows here.
    for (const auto& w : *state->test_windows) state->runtime.value.last_windows[w.id] = w;
  }
  auto faint = window(0x900001, {0, 0, 50, 50}, kOtherPid);
  faint.alpha = 0.01f;
  // Three of the five must be left out: the one with process id 999, the one with alpha 0.01 and
  // the one on layer 1000. Editor and Terminal remain, and with the pattern that makes three hits.
  server->set_onscreen({window(0x700001, {0, 0, 300, 300}, 999), faint,
                        window(0x900002, {0, 0, 50, 50}, kOtherPid, 1000), window(kEditor, kEditorFrame),
                        window(kTerminal, {1000, 100, 600, 400}, kOtherPid)});
  tick();
  const auto hits = pointer_hit_list();
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 3u);
  const auto& fixed = (*state->test_windows)[0].frame;
  EXPECT_EQ((*hits)[0].owned, 1u);
  EXPECT_EQ((*hits)[0].source_id, t);
  EXPECT_EQ((*hits)[0].rect, (core::Rect{fixed.x, fixed.y, fixed.w, fixed.h}));
  EXPECT_EQ((*hits)[1].owned, 1u);
  EXPECT_EQ((*hits)[1].source_id, a);
  EXPECT_EQ((*hits)[1].rect, (core::Rect{100, 100, 800, 600}));
  EXPECT_EQ((*hits)[2].owned, 0u) << "an unshared window covers what lies behind it";
  const auto s = session();
  EXPECT_EQ(s.relatedWindows.at(t).sourceFrame, (core::Rect{fixed.x, fixed.y, fixed.w, fixed.h}))
      << "a test pattern is found without being on screen";
  finish_poll(poll);
  EXPECT_FALSE(pointer_hit_list()) << "emptied when the worker ends";
}

// --- Related windows ----------------------------------------------------------

TEST_F(PollTick, AMenuOverASourceStreamsWhileOpenAndIsDroppedWhenItCloses) {
  testing::LogCapture log("debug");
  const auto a = add_source(kEditor);
  const auto palette = window(0x400002, {950, 100, 200, 200});  // the editor's own, there from the start
  server->set_onscreen({window(kEditor, kEditorFrame), palette});
  // This tick makes the palette a known window. Had it first appeared on a later tick, it could
  // have been taken for a popup.
  tick();
  EXPECT_TRUE(related_of(a).empty());

  server->set_onscreen({menu(0x400003, 300, 300), window(kEditor, kEditorFrame), palette});
  tick();
  EXPECT_EQ(related_of(a), (std::vector<WindowId>{0x400003}));
  EXPECT_EQ(session().relatedWindows.at(a).sourceFrame, (core::Rect{100, 100, 800, 600}));
  ASSERT_TRUE(wait_until([&] { return has_related_handle(a, 0x400003); }));
  EXPECT_TRUE(has_related_slot(a, 0x400003));
  // 4194307 is 0x400003 in decimal, and the number in brackets is the source id.
  EXPECT_EQ(log.matching("related[1]: streaming window 4194307").size(), 1u);

  // The known palette moved over the source is never related.
  server->set_onscreen({menu(0x400003, 300, 300), window(0x400002, {300, 300, 200, 200}),
                        window(kEditor, kEditorFrame)});
  tick();
  EXPECT_EQ(related_of(a), (std::vector<WindowId>{0x400003}));
  EXPECT_EQ(backend->related_start_count(), 1) << "a wanted window is started once";

  server->set_onscreen({window(kEditor, kEditorFrame), palette});
  tick();
  EXPECT_TRUE(related_of(a).empty());
  // No wait is needed: the stream was already stored, so the tick that drops the window also stops
  // it.
  EXPECT_EQ(backend->stops_of(0x400003), 1);
  EXPECT_FALSE(has_related_slot(a, 0x400003));
  EXPECT_EQ(log.matching("related[1]: window 4194307 gone").size(), 1u);
}

TEST_F(PollTick, SevenPopupsStreamTheSixFrontMostListedBackToFront) {
  const auto a = add_source(kEditor);
  server->set_onscreen({window(kEditor, kEditorFrame)});
  tick();
  capture::OnscreenList list;
  // The menus stand at x = 200, 250 and so on up to 500, all over the editor. Number 1 is added
  // first and is therefore the front-most.
  for (WindowId i = 1; i <= 7; ++i) list.push_back(menu(0x410000 + i, 150 + 50 * static_cast<float>(i), 200));
  list.push_back(window(kEditor, kEditorFrame));
  server->set_onscreen(list);
  tick();
  // The limit of six is applied from the front, so number 7, the rearmost, is dropped. What is
  // left is then listed in reverse, with the front-most last.
  EXPECT_EQ(related_of(a), (std::vector<WindowId>{0x410006, 0x410005, 0x410004, 0x410003, 0x410002, 0x410001}));
  ASSERT_TRUE(wait_until([&] { return backend->related_start_count() == 6; }));
  // The backend's list is read directly here, so its lock has to be held.
  std::lock_guard lock(backend->mutex);
  EXPECT_EQ(std::count(backend->related_starts.begin(), backend->related_starts.end(), 0x410007), 0);
}

TEST_F(PollTick, AMinimisedSourceHasNoRelatedWindowsAndZeroBoundsAndItsStreamsStop) {
  const auto a = add_source(kEditor);
  server->set_onscreen({window(kEditor, kEditorFrame)});
  tick();
  server->set_onscreen({menu(0x400003, 300, 300), window(kEditor, kEditorFrame)});
  tick();
  ASSERT_TRUE(wait_until([&] { return has_related_handle(a, 0x400003); }));
  server->set_onscreen({menu(0x400003, 300, 300)});  // the editor went off screen
  tick();
  const auto s = session();
  // The source keeps its entry while it is off screen; only the window list and the frame are
  // emptied.
  EXPECT_TRUE(s.relatedWindows.at(a).windows.empty());
  EXPECT_EQ(s.relatedWindows.at(a).sourceFrame, core::Rect{});
  EXPECT_EQ(backend->stops_of(0x400003), 1);
}

TEST_F(PollTick, ALateStartLosesToANewerGenerationOfTheSameWindow) {
  const auto a = add_source(kEditor);
  server->set_onscreen({window(kEditor, kEditorFrame)});
  tick();
  // Set before any related start is running, so no other thread can be reading it yet.
  backend->held = {0};  // the first related start hangs
  server->set_onscreen({menu(0x400003, 300, 300), window(kEditor, kEditorFrame)});
  tick();
  // The first start must have reached the backend before the menu closes. Otherwise the second
  // could arrive first, take number 0 and be the one that hangs.
  ASSERT_TRUE(wait_until([&] { return backend->related_start_count() == 1; }));
  server->set_onscreen({window(kEditor, kEditorFrame)});
  tick();  // the menu went: its record goes while the start still runs
  server->set_onscreen({menu(0x400003, 300, 300), window(kEditor, kEditorFrame)});
  tick();  // and came back: a second start, a newer generation
  ASSERT_TRUE(wait_until([&] { return has_related_handle(a, 0x400003); }));
  // The first start has not returned yet, so there is no stream to stop.
  EXPECT_EQ(backend->stops_of(0x400003), 0);
  backend->release(0);
  ASSERT_TRUE(wait_until([&] { return backend->stops_of(0x400003) == 1; })) << "the late stream stops itself";
  ASSERT_TRUE(wait_until([] { return related_starts_in_flight() == 0; }));
  EXPECT_TRUE(has_related_handle(a, 0x400003)) << "the newer handle stays";
  std::lock_guard lock(poll.related_entries.at(a).streams->lock);
  // Generations count from 0, so the hung start belongs to 0 and the reopened menu to 1. The late
  // thread finds a generation that is not its own and gives up its stream instead of replacing the
  // newer one.
  EXPECT_EQ(poll.related_entries.at(a).streams->records.at(0x400003).generation, 1u);
}

TEST_F(PollTick, AFailedStartIsNotRetriedWhileWantedAndASpawnFailureIsRetriedNextTick) {
  testing::LogCapture log;
  const auto a = add_source(kEditor);
  server->set_onscreen({window(kEditor, kEditorFrame)});
  tick();
  backend->failing = {0x400003};
  server->set_onscreen({menu(0x400003, 300, 300), window(kEditor, kEditorFrame)});
  tick();
  // Both parts matter: the start was made and its thread has finished. Ticks that ran while it was
  // still pending would say nothing about retries after a failure.
  ASSERT_TRUE(wait_until([&] { return backend->related_start_count() == 1 && related_starts_in_flight() == 0; }));
  tick();
  tick();
  EXPECT_EQ(backend->related_start_count(), 1);

  int refusals = 1;
  // Refuses one thread and then passes on to the real function, so the first attempt fails and the
  // next succeeds.
  poll.hooks.spawn_detached = [&](std::string name, std::function<void()> body) -> std::expected<void, base::BaseError> {
    if (refusals-- > 0) return std::unexpected(base::BaseError::thread_refused("Resource temporarily unavailable"));
    return base::spawn_detached(std::move(name), std::move(body));
  };
  // A different menu is used because the failed one keeps its record for as long as it is wanted.
  server->set_onscreen({menu(0x400004, 300, 300), window(kEditor, kEditorFrame)});
  tick();
  EXPECT_EQ(log.matching("related-start thread: Resource temporarily unavailable").size(), 1u);
  // A refused thread takes its frame slot back, so the window looks new to the next tick and is
  // tried again.
  EXPECT_FALSE(has_related_slot(a, 0x400004));
  tick();
  ASSERT_TRUE(wait_until([&] { return has_related_handle(a, 0x400004); }));
}

TEST_F(PollTick, ARemovedSourceEndsItsTrackingOnTheNextTick) {
  const auto a = add_source(kEditor);
  server->set_onscreen({window(kEditor, kEditorFrame)});
  tick();
  server->set_onscreen({menu(0x400003, 300, 300), window(kEditor, kEditorFrame)});
  tick();
  ASSERT_TRUE(wait_until([&] { return has_related_handle(a, 0x400003); }));
  {
    std::lock_guard lock(state->session->lock);
    (void)core::remove_session_source(state->session->value, a);
  }
  // The menu is still on screen, so it is the loss of the source that ends the stream.
  tick();
  EXPECT_FALSE(poll.related_entries.contains(a));
  EXPECT_EQ(backend->stops_of(0x400003), 1);
  EXPECT_FALSE(has_related_slot(a, 0x400003));
}

TEST_F(PollTick, TheWorkerEndStopsEveryRelatedStreamAndEmptiesThePointerList) {
  const auto a = add_source(kEditor);
  server->set_onscreen({window(kEditor, kEditorFrame)});
  tick();
  server->set_onscreen({menu(0x400003, 300, 300), window(kEditor, kEditorFrame)});
  tick();
  ASSERT_TRUE(wait_until([&] { return has_related_handle(a, 0x400003); }));
  // Shows that the list was filled, so that finding it empty below is the work of finish_poll().
  ASSERT_TRUE(pointer_hit_list());
  finish_poll(poll);
  EXPECT_EQ(backend->stops_of(0x400003), 1);
  EXPECT_TRUE(poll.related_entries.empty());
  EXPECT_FALSE(has_related_slot(a, 0x400003));
  EXPECT_FALSE(pointer_hit_list());
}

// --- The window snapshot ------------------------------------------------------

TEST(WindowSnapshotTest, GenerationsCountPublicationsAndACopyOutlivesNewerOnes) {
  // A slot of its own starts at generation 0, unlike the shared one the ticks publish to.
  WindowSnapshotSlot slot;
  EXPECT_EQ(slot.current().generation, 0u);
  EXPECT_FALSE(slot.current().windows);
  auto first = std::make_shared<const capture::OnscreenList>(capture::OnscreenList{window(1, {0, 0, 10, 10})});
  // Watches the first list without keeping it alive. The test then moves its own reference into
  // the slot, so only the slot and later the copy hold the list.
  std::weak_ptr<const capture::OnscreenList> watch = first;
  slot.publish(std::move(first));
  auto copy = slot.current();
  EXPECT_EQ(copy.generation, 1u);
  // Four more publications bring the count from 1 to 5 and push the first list out of the slot.
  for (int i = 0; i < 4; ++i) slot.publish(std::make_shared<const capture::OnscreenList>());
  EXPECT_EQ(slot.current().generation, 5u);
  EXPECT_GE(slot.current().taken_at, copy.taken_at);
  ASSERT_FALSE(watch.expired()) << "the copy keeps its list";
  EXPECT_EQ(copy.windows->front().number, 1u);
  copy.windows.reset();  // the last holder lets go
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace brelvano::app
