/*
 * Connects the poll tick to the running program. Hooks that look up the shell hold it weakly and
 * lock it at each call, so once the application is gone they do nothing, answer false or report
 * that the program is quitting. The Presenter's lookup and resize run on the main thread and wait
 * for an answer, while the sharing check is posted without waiting. The finished set of hooks
 * moves into a poll state owned by a single tick object.
 */
#include "runtime/poll/poll_program.hpp"

#include <chrono>

#include "brelvano/app/studio_setup.hpp"
#include "brelvano/base/threads.hpp"
#include "brelvano/platform/main_thread.hpp"
#include "runtime/canvas/presenter_opening.hpp"
#include "runtime/canvas/sharing_warnings.hpp"
#include "runtime/capture.hpp"
#include "runtime/poll/poll_tick.hpp"
#include "runtime/session/session_lifecycle.hpp"
#include "runtime/session/tool_state.hpp"

namespace brelvano::app {
namespace {

// The limit holds for each call. An output change makes two of them, lookup then resize, so it can
// delay a tick by nearly four seconds.
constexpr auto kProgramMainThreadWait = std::chrono::seconds(2);

class ProgramPollTick final : public PollTick {
 public:
  explicit ProgramPollTick(PollState poll) : poll_(std::move(poll)) {}
  void tick() override {
    poll_tick(poll_);
    // Counted after the tick, so the tenth tick still sees 9, the value `poll_tick` tests for its
    // sharing check.
    ++poll_.ticks;
  }
  void finish() override { finish_poll(poll_); }

 private:
  PollState poll_;
};

PollError main_thread_error(platform::MainThreadError error) {
  return PollError(error == platform::MainThreadError::timed_out ? PollErrorKind::main_thread_timed_out
                                                                 : PollErrorKind::main_thread_stopped);
}

}  // namespace

PollHooks program_poll_hooks(const AppHandle& app, const std::shared_ptr<AppState>& state) {
  PollHooks hooks;
  std::weak_ptr<Shell> weak_app = app;
  std::weak_ptr<AppState> weak_state = state;
  hooks.publish_session = [weak_app, weak_state] {
    const auto shell = weak_app.lock();
    const auto s = weak_state.lock();
    if (shell && s) emit_session_state(*s, shell);
  };
  hooks.capture_events = program_capture_events(app);
  hooks.permission_denied = [events = hooks.capture_events] {
    events->permission_state_changed(capture::PermissionState::Denied);
  };
  hooks.presenter_exists = [weak_app] {
    const auto shell = weak_app.lock();
    if (!shell) return false;
    // An error from the main thread counts as no open Presenter, and the caller then skips the
    // resize.
    const auto found = platform::run_on_main(
        [shell] { return shell->window(kPresenterLabel) != nullptr; }, kProgramMainThreadWait);
    return found && *found;
  };
  hooks.resize_presenter = [weak_app](std::uint32_t width,
                                      std::uint32_t height) -> std::expected<void, PollError> {
    const auto shell = weak_app.lock();
    if (!shell) return std::unexpected(PollError(PollErrorKind::quitting));
    // The outer result tells whether the main thread ran the call, the inner one whether the
    // resize succeeded; each has its own error kind.
    const auto resized = platform::run_on_main(
        [shell, width, height] { return resize_presenter_window(shell, width, height); }, kProgramMainThreadWait);
    if (!resized) return std::unexpected(main_thread_error(resized.error()));
    if (!*resized) return std::unexpected(PollError(PollErrorKind::presenter_closed));
    return {};
  };
  hooks.post_sharing_check = [weak_app](std::uint32_t width, std::uint32_t height) {
    if (const auto shell = weak_app.lock()) {
      (void)platform::post_to_main([shell, width, height] { check_sharing_visibility(shell, width, height); });
    }
  };
  // Read at every wake: the highlight follower installs its hook after set-up.
  hooks.wake_highlight = [] {
    if (auto wake = tool_state_hooks().wake_highlight_follow) wake();
  };
  hooks.spawn_detached = [](std::string name, std::function<void()> body) {
    return base::spawn_detached(std::move(name), std::move(body));
  };
  return hooks;
}

std::unique_ptr<PollTick> make_program_poll_tick(const AppHandle& app, const std::shared_ptr<AppState>& state) {
  if (!app || !state) return nullptr;
  PollHooks hooks = program_poll_hooks(app, state);
  std::weak_ptr<Shell> weak_app = app;
  // Set here and not in `program_poll_hooks`, whose other callers get this hook empty, and the
  // tick skips empty hooks.
  hooks.end_empty_draft = [weak_app] {
    if (auto env = session_env(weak_app.lock())) end_empty_draft(*env);
  };
  // The poll state holds `state` strongly, unlike the hooks, so the AppState lives at least as
  // long as the tick object.
  return std::make_unique<ProgramPollTick>(make_poll_state(state, std::move(hooks)));
}

}  // namespace brelvano::app
