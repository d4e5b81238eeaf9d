/*
 * Puts together the SessionEnv: the state, the shell, the event hub, a canvas opener, the capture
 * events and the hooks for usage events, the call runtime and background tasks. The overload that
 * takes only a shell looks up the state and the publish steps and passes them to the fuller one,
 * which supplies a placement refresh if the steps bring none. That hook and the call hook hold
 * their targets weakly and look them up on each call. The rest are helpers that work on such an
 * environment, or on the state or shell directly.
 */
#include "runtime/session/session_env.hpp"

#include "brelvano/app/logging.hpp"
#include "brelvano/app/setup.hpp"
#include "brelvano/app/studio_setup.hpp"
#include "brelvano/app/task_runtime.hpp"
#include "brelvano/core/layout.hpp"
#include "brelvano/platform/main_thread.hpp"
#include "runtime/analytics/usage_queue.hpp"
#include "runtime/call/call_runtime.hpp"
#include "runtime/canvas/presenter_opening.hpp"
#include "runtime/canvas/presenter_window.hpp"
#include "runtime/capture.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace brelvano::app {
namespace {

constexpr LogTarget kPresenterHoldLog{"brelvano_app_lib::runtime::session"};

// The end-to-end tests hold a Presenter opening here so that a stop can overtake it: while
// the file BRELVANO_TEST_HOLD_PRESENTER names exists, an opening waits, a minute at most.
// Without the variable nothing waits.
void hold_presenter_opening_for_tests() {
  // Read once, at the first opening; a later change of the variable has no effect in this process.
  static const char* const held = std::getenv("BRELVANO_TEST_HOLD_PRESENTER");
  if (held == nullptr || *held == '\0') return;
  std::error_code error;
  if (!std::filesystem::exists(held, error)) return;
  kPresenterHoldLog.info("presenter opening held");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // Looks again every 20 ms. With an error_code, a failed check gives false instead of throwing,
  // so it ends the wait as a removed file does.
  while (std::filesystem::exists(held, error) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kPresenterHoldLog.info("presenter opening released");
}

class PresenterCanvasOpener final : public CanvasOpener {
 public:
  explicit PresenterCanvasOpener(AppHandle app) : app_(std::move(app)) {}

  std::expected<Canvas, CanvasError> open_canvas(std::uint32_t width, std::uint32_t height) override {
    hold_presenter_opening_for_tests();
    // The app:: prefix is needed: inside the class the bare name finds this member and hides the
    // namespace's function.
    return app::open_canvas(app_, width, height, /*standby=*/false);
  }
  std::expected<Canvas, CanvasError> open_draft_canvas(std::uint32_t width, std::uint32_t height) override {
    return app::open_draft_canvas(app_, width, height);
  }
  std::expected<void, CanvasError> attach_presenter_to_draft(std::uint32_t width, std::uint32_t height,
                                                             std::uint8_t sharing) override {
    hold_presenter_opening_for_tests();
    return app::attach_presenter_to_draft(app_, width, height, sharing, /*standby=*/false);
  }
  bool resize_presenter(std::uint32_t width, std::uint32_t height) override {
    auto app = app_;
    // The window is resized on the main thread, with a two-second limit on the wait. The job
    // captures copies, not `this`, so it does not depend on the opener still existing when it
    // runs.
    auto resized = platform::run_on_main([app, width, height] { return resize_presenter_window(app, width, height); },
                                         std::chrono::seconds(2));
    // False covers both a job that gave no result and a resize that reported failure.
    return resized && *resized;
  }

 private:
  AppHandle app_;
};

// Held by the application for as long as it runs.
struct ProgramCaptureEvents {
  std::shared_ptr<SourceCaptureEvents> events;
};

}  // namespace

std::shared_ptr<SourceCaptureEvents> program_capture_events(const AppHandle& app) {
  if (auto kept = app->try_state<ProgramCaptureEvents>()) return kept->events;
  // Two first callers may race: the shell keeps the first value, and both use that one.
  app->manage(std::make_shared<ProgramCaptureEvents>(ProgramCaptureEvents{hub_capture_events(app->events())}));
  return app->state<ProgramCaptureEvents>()->events;
}

std::shared_ptr<CanvasOpener> presenter_canvas_opener(AppHandle app) {
  return std::make_shared<PresenterCanvasOpener>(std::move(app));
}

SessionEnv session_env(std::shared_ptr<AppState> state, AppHandle app, EventHub& events,
                       const SessionPublishSteps& steps) {
  SessionEnv env;
  env.state = std::move(state);
  env.app = app;
  // Kept as a plain pointer, so the hub must outlive the environment and its copies.
  env.events = &events;
  env.steps = steps;
  if (!env.steps.refresh_session_placements) {
    // Captured weakly so that a copy of the steps does not keep the state alive. Once the state is
    // gone, the hook answers with an idle session at 1920x1080.
    std::weak_ptr<AppState> weak = env.state;
    env.steps.refresh_session_placements = [weak] {
      auto locked = weak.lock();
      return locked ? refresh_session_placements(*locked) : idle_session_state({1920, 1080});
    };
  }
  env.canvases = presenter_canvas_opener(app);
  // With a shell, every environment shares the one kept object; without one, each gets its own on
  // the given hub.
  env.capture_events = app ? program_capture_events(app) : hub_capture_events(events);
  env.track_usage_event = [](analytics::UsageEvent event) { analytics::track_usage_event(std::move(event)); };
  // A null shell is fine here: the weak pointer then locks to null and notify_call_runtime returns
  // at once.
  std::weak_ptr<Shell> weak_app = app;
  env.notify_call_runtime = [weak_app] { notify_call_runtime(weak_app.lock()); };
  env.spawn = [](std::function<void()> task) { (void)task_runtime().spawn(std::move(task)); };
  return env;
}

std::optional<SessionEnv> session_env(const AppHandle& app) {
  if (!app) return std::nullopt;
  auto state = app->try_state<AppState>();
  if (!state) return std::nullopt;
  auto services = studio_services(app);
  // Missing services are no failure, unlike a missing shell or state: the steps are then empty and
  // the overload fills in the placement refresh.
  const SessionPublishSteps steps = services ? services->session_steps : SessionPublishSteps{};
  return session_env(std::move(state), app, app->events(), steps);
}

void emit_session_state(const SessionEnv& env) {
  if (env.events == nullptr) return;
  emit_session_state(*env.events, env.steps);
}

SessionState refresh_session_placements(AppState& state) {
  core::Settings settings;
  {
    // The settings are copied and their lock released before the session lock is taken, so the two
    // are never held together.
    std::shared_lock lock(state.settings->lock);
    settings = state.settings->value;
  }
  std::lock_guard lock(state.session->lock);
  auto& session = state.session->value;
  // Placements, badge and snapshot are made under one hold of the lock, so the returned state
  // matches what was stored.
  session.placements = core::compute_layout(session, settings);
  session.badge = core::badge_rect(session, settings);
  return snapshot_session_state(session, settings);
}

SessionState refresh_session_placements(const SessionEnv& env) {
  // A hook in the steps goes first; without one env.state must not be null.
  if (env.steps.refresh_session_placements) return env.steps.refresh_session_placements();
  return refresh_session_placements(*env.state);
}

void notify_call_runtime(const AppHandle& app) {
  if (!app) return;
  auto runtime = app->try_state<CallRuntime>();
  if (!runtime) return;
  // The lock is held across the send, so the sender cannot be replaced or removed between the
  // check and its use. Without a sender the wake-up is simply dropped.
  const std::scoped_lock lock(runtime->wake_sender.lock);
  if (runtime->wake_sender.value) (void)runtime->wake_sender.value->send(Wake{});
}

}  // namespace brelvano::app
