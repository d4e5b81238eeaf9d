/*
 * Runs session operations against fakes on real threads and lets a test steer their timing. SetUp
 * builds the AppState, then the opener over it, then the env, whose spawn runs each task on a
 * counted, detached thread. A task that opens a canvas passes the opener's latch, where a test can
 * hold it and change the state meanwhile. Canvas threads log into the opener's host, the env's
 * recorders write under the fixture's mutex, and TearDown waits for the tasks before it ends the
 * session.
 */
#pragma once
// A session env around fakes: a capture backend whose streams count their stops, canvases
// with a stand-in render thread that serves the canvas commands, and an opener a test can
// hold at a latch, fail, or let through. Events, usage events and call-runtime wakes are
// recorded in order.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/event_hub.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "runtime/canvas/canvas.hpp"
#include "runtime/capture.hpp"
#include "runtime/session/session_env.hpp"
#include "support/fake_window_host.hpp"

namespace brelvano::app::testing {

inline constexpr auto kWait = std::chrono::seconds(20);  // an upper bound, never a duration

// Hands out streams that deliver nothing: the frame callback given to start() is dropped, so a
// test can compare starts with stops but gets no frames from here.
class CountingBackend final : public capture::CaptureBackend {
 public:
  std::string_view name() const noexcept override { return "fake"; }
  capture::CaptureResult<std::vector<capture::WindowInfo>> list_windows() override { return {}; }
  capture::CaptureResult<capture::StreamHandle> start(capture::WindowId window, const capture::StreamConfig&,
                                                      capture::StreamCallback) override {
    std::lock_guard lock(mutex);
    ++starts;
    // The stop action keeps a bare `this`, so the backend must outlive its handles. It takes the
    // same mutex that start() holds here, so it must not run before start() has returned.
    return capture::StreamHandle(
        [this] {
          std::lock_guard l(mutex);
          ++stops;
        },
        window);
  }
  capture::PermissionState permission_state() override { return capture::PermissionState::Granted; }
  capture::PermissionState request_permission() override { return capture::PermissionState::Granted; }
  capture::CaptureResult<capture::Thumbnail> thumbnail(capture::WindowId, std::uint32_t, std::uint32_t, bool) override {
    return std::unexpected(capture::CaptureError::unsupported("thumbnails"));
  }
  std::vector<capture::CaptureResult<capture::Thumbnail>> thumbnails(std::span<const capture::WindowId>, std::uint32_t,
                                                                     std::uint32_t, bool) override {
    return {};
  }
  std::optional<capture::Thumbnail> app_icon(std::int32_t, std::uint32_t) override { return {}; }

  int start_count() {
    std::lock_guard lock(mutex);
    return starts;
  }
  int stop_count() {
    std::lock_guard lock(mutex);
    return stops;
  }

  std::mutex mutex;
  int starts = 0;
  int stops = 0;
};

// A canvas whose render thread answers Stop, DetachPresenter and ReleaseSourceTextures
// (never the last when `silent`), recording into the host's log.
inline Canvas make_fake_canvas(const std::shared_ptr<FakeWindowHost>& host, bool presenting, bool silent = false) {
  auto [tx, rx] = core::make_channel<CanvasCommand>();
  Canvas canvas;
  canvas.host = host;
  canvas.commands = std::move(tx);
  canvas.id = take_canvas_id();
  const std::string suffix = std::to_string(canvas.id);
  // A draft canvas is one without these two; attach_presenter_to_draft refuses a canvas that
  // already has a presenter.
  if (presenting) {
    canvas.presenter = PresenterWindow{FakeWindowHost::named("presenter-" + suffix)};
    canvas.presenter_view = NativeView{FakeWindowHost::named("layer-" + suffix)};
  }
  auto thread = base::spawn_thread(
      "canvas-render", base::kWorkerStackSize,
      [rx = std::make_shared<core::Receiver<CanvasCommand>>(std::move(rx)), host, silent, suffix] {
        // Keeps the reply senders of a silent canvas until its thread ends, so that whoever asked
        // meanwhile sees neither an answer nor a dropped sender.
        std::vector<core::Sender<CanvasReply>> unanswered;
        // Ends on Stop, or when recv() yields no command any more. Commands other than the three
        // handled here are taken and ignored.
        while (auto command = rx->recv()) {
          if (std::holds_alternative<canvas_command::Stop>(*command)) break;
          if (auto* d = std::get_if<canvas_command::DetachPresenter>(&*command)) (void)d->reply.send({});
          if (auto* r = std::get_if<canvas_command::ReleaseSourceTextures>(&*command)) {
            host->record("release textures " + suffix);
            if (silent) unanswered.push_back(std::move(r->reply));
            else (void)r->reply.send({});
          }
        }
        host->record("render thread ended " + suffix);
      });
  // A failed spawn marks the test as failed but still returns a canvas, then without a render
  // thread.
  EXPECT_TRUE(thread.has_value());
  if (thread) canvas.render_thread = std::move(*thread);
  return canvas;
}

// Opens fake canvases behind a latch. Each opening or attach first calls enter(), which logs it,
// counts it and perhaps waits; only afterwards are the failure settings and the program's state
// read, so what a test changes during the wait decides the outcome.
class FakeOpener final : public CanvasOpener {
 public:
  explicit FakeOpener(std::weak_ptr<AppState> state) : state_(std::move(state)) {}

  std::expected<Canvas, CanvasError> open_canvas(std::uint32_t, std::uint32_t) override {
    return open(true, "open canvas");
  }
  std::expected<Canvas, CanvasError> open_draft_canvas(std::uint32_t, std::uint32_t) override {
    return open(false, "open draft canvas");
  }
  std::expected<void, CanvasError> attach_presenter_to_draft(std::uint32_t, std::uint32_t,
                                                             std::uint8_t sharing) override {
    enter("attach");
    // Locks are taken in the order opener mutex, runtime, session. Code that holds one of the
    // later ones must not ask for an earlier one.
    std::lock_guard lock(mutex);
    if (fail_attach) return std::unexpected(*fail_attach);
    auto state = state_.lock();
    std::lock_guard runtime_lock(state->runtime.lock);
    auto& canvas = state->runtime.value.canvas;
    // Checked after the latch, because the draft may have been closed or given a presenter while
    // this call was held.
    if (!canvas || canvas->presenter) return std::unexpected(CanvasError(CanvasErrorKind::draft_ended));
    canvas->presenter = PresenterWindow{FakeWindowHost::named("presenter-" + std::to_string(canvas->id))};
    // With 2 the session stays as it is. Otherwise a Draft session becomes Live for 1, which also
    // sets hasShared, and Paused for other values; a session that has left Draft is not touched.
    if (sharing != 2) {
      std::lock_guard session_lock(state->session->lock);
      auto& session = state->session->value;
      if (session.status == core::SessionStatus::Draft) {
        session.status = sharing == 1 ? core::SessionStatus::Live : core::SessionStatus::Paused;
        if (sharing == 1) session.hasShared = true;
      }
    }
    return {};
  }
  bool resize_presenter(std::uint32_t width, std::uint32_t height) override {
    host->record("resize " + std::to_string(width) + "x" + std::to_string(height));
    return true;
  }

  // The next openings wait at their start until released.
  void hold() {
    std::lock_guard lock(mutex);
    // Needs no notify: setting the flag can only keep waiters waiting.
    held = true;
  }
  // Openings from the `n`th arrival on (counting every opening so far) wait until released;
  // the earlier ones go through (also one waiting now, when `n` moves past it).
  void hold_from(int n) {
    std::lock_guard lock(mutex);
    held_from = n;
    changed.notify_all();
  }
  // Lifts both kinds of hold, since enter() waits as long as either applies.
  void release() {
    std::lock_guard lock(mutex);
    held = false;
    held_from.reset();
    changed.notify_all();
  }
  // Until `n` openings have reached the latch (or come by it).
  bool wait_for_arrivals(int n) {
    std::unique_lock lock(mutex);
    // Returns false when kWait passes first, so a test should check the result.
    return changed.wait_for(lock, kWait, [&] { return arrivals >= n; });
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex);
    return calls_;
  }

  std::shared_ptr<FakeWindowHost> host = std::make_shared<FakeWindowHost>();
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  std::optional<int> held_from;
  // Counts attaches as well as openings and is never reset, so the numbers given to hold_from and
  // wait_for_arrivals count from the opener's creation.
  int arrivals = 0;
  bool silent = false;
  std::optional<CanvasError> fail_open;
  std::optional<CanvasError> fail_attach;

 private:
  void enter(const char* what) {
    std::unique_lock lock(mutex);
    calls_.emplace_back(what);
    // Each call keeps its own number for the wait below. After hold_from(2), arrival 1 passes and
    // arrival 2 waits; hold_from(3) then lets arrival 2 go.
    const int arrival = ++arrivals;
    changed.notify_all();
    // Waiting frees the mutex, so further calls can arrive and the test can release them. After
    // kWait the call goes on even if still held, which keeps a forgotten release from hanging the
    // test for good.
    changed.wait_for(lock, kWait, [&] { return !held && !(held_from && arrival >= *held_from); });
  }
  std::expected<Canvas, CanvasError> open(bool presenting, const char* what) {
    enter(what);
    std::lock_guard lock(mutex);
    if (fail_open) return std::unexpected(*fail_open);
    return make_fake_canvas(host, presenting, silent);
  }
  // Weak, so the opener does not keep the state alive.
  std::weak_ptr<AppState> state_;
  std::vector<std::string> calls_;
};

// The fixture: settings at 720p, sharing off at start unless a test says otherwise.
class SessionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    core::Settings settings;
    settings.outputResolution = core::OutputResolution::P720;
    state = std::make_shared<AppState>(backend, capture::list_test_pattern_windows(), "/nonexistent",
                                       std::make_shared<SettingsCell>(std::move(settings)),
                                       core::new_session(1280, 720), std::chrono::steady_clock::now());
    // Comes after the state it refers to and before the env that uses it.
    opener = std::make_shared<FakeOpener>(state);
    env = session_env(state, nullptr, hub, SessionPublishSteps{});
    env.canvases = opener;
    env.track_usage_event = [this](analytics::UsageEvent event) {
      std::lock_guard lock(mutex);
      usage.push_back(std::move(event));
    };
    env.notify_call_runtime = [this] {
      std::lock_guard lock(mutex);
      ++call_wakes;
    };
    env.spawn = [this](std::function<void()> task) {
      {
        std::lock_guard lock(mutex);
        // Counted on the caller's thread before the new one starts, so TearDown cannot find the
        // counts equal while a task is still to begin. With two spawned and one finished it goes
        // on waiting.
        ++spawned;
      }
      std::thread([this, task = std::move(task)] {
        task();
        std::lock_guard lock(mutex);
        ++finished;
        // Notified with the lock held, so TearDown cannot wake and let the fixture go while this
        // thread still uses `changed`.
        changed.notify_all();
      }).detach();
    };
    for (const char* name : {"session_state_changed", "tool_state_changed", "window_size_state_changed", "toast"}) {
      // Captures `name` as a pointer, which stays valid because the names are string literals.
      hub.listen(name, [this, name](const std::string& payload) {
        std::lock_guard lock(mutex);
        events.emplace_back(name, payload);
      });
    }
  }

  void TearDown() override {
    {
      std::unique_lock lock(mutex);
      // Does not release a held opening; that one ends by its own time limit. The lock is dropped
      // before the teardown because the recorders take the same mutex.
      changed.wait_for(lock, kWait, [&] { return finished == spawned; });
    }
    teardown_session(*state, false);
  }

  // Runs `change` under the exclusive settings lock, so it must not call anything that locks the
  // settings again.
  void set(const std::function<void(core::Settings&)>& change) {
    std::unique_lock lock(state->settings->lock);
    change(state->settings->value);
  }
  core::SessionStatus status() {
    std::lock_guard lock(state->session->lock);
    return state->session->value.status;
  }
  // Returns a copy made under the lock, which tasks still running may soon outdate.
  core::Session session() {
    std::lock_guard lock(state->session->lock);
    return state->session->value;
  }
  bool has_canvas() {
    std::lock_guard lock(state->runtime.lock);
    return state->runtime.value.canvas != nullptr;
  }
  bool canvas_has_presenter() {
    std::lock_guard lock(state->runtime.lock);
    return state->runtime.value.canvas && state->runtime.value.canvas->presenter;
  }
  bool has_poll_worker() {
    std::lock_guard lock(state->runtime.lock);
    return state->runtime.value.poll_worker.has_value();
  }
  std::uint64_t generation() {
    std::lock_guard lock(state->runtime.lock);
    return state->runtime.value.generation;
  }
  std::size_t capture_count() {
    std::lock_guard lock(state->runtime.lock);
    return state->runtime.value.captures.size();
  }
  // A canvas put into the runtime block as a standby or kept Presenter would be.
  void install_canvas(bool presenting) {
    // Built before the runtime lock is taken, so the thread is not started under it. A canvas
    // already installed is replaced.
    auto canvas = std::make_unique<Canvas>(make_fake_canvas(opener->host, presenting));
    std::lock_guard lock(state->runtime.lock);
    state->runtime.value.canvas = std::move(canvas);
  }
  // Copies the events in the order they came; an empty name selects all of them.
  std::vector<std::pair<std::string, std::string>> recorded(const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : events) {
      if (name.empty() || e.first == name) out.push_back(e);
    }
    return out;
  }
  // Reads the status from the latest published payload, not from the live session, and gives
  // nullopt when nothing was published since the last clear_events().
  std::optional<std::string> last_session_status() {
    auto published = recorded("session_state_changed");
    if (published.empty()) return std::nullopt;
    return nlohmann::json::parse(published.back().second)["status"].get<std::string>();
  }
  void clear_events() {
    std::lock_guard lock(mutex);
    events.clear();
  }

  std::shared_ptr<CountingBackend> backend = std::make_shared<CountingBackend>();
  std::shared_ptr<AppState> state;
  EventHub hub;
  std::shared_ptr<FakeOpener> opener;
  SessionEnv env;

  // Guards the recorded events and usage, and the counters below.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<analytics::UsageEvent> usage;
  int call_wakes = 0;
  int spawned = 0;
  int finished = 0;
};

}  // namespace brelvano::app::testing
