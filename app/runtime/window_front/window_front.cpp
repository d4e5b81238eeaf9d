/*
 * Brings the window behind a session source to the front and reports how far that got.
 * bring_window_to_front_blocking does the work: it checks the session, copies the source's label
 * and window, asks the window server and turns the outcome into a result. front_menu_job calls it
 * with notices on and toasts failures, while run_bring_to_front_job runs it on the blocking pool
 * with notices off and returns the answer. The one piece of state kept between calls is the flag
 * that limits the permission hint.
 */
#include "runtime/window_front/window_front.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/emitters.hpp"
#include "brelvano/app/logging.hpp"
#include "brelvano/app/task_runtime.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "brelvano/core/text.hpp"
#include "runtime/capture.hpp"

namespace brelvano::app {
namespace {

inline constexpr LogTarget kWindowFrontLog{"brelvano_app_lib::runtime::window_front"};

// The job's own waits bound it (the manager's read-back gives up after 0.7 s).

// Set the first time the missing-permission hint is about to be toasted; never reset.
std::atomic<bool> accessibility_notice_shown{false};

CommandError test_pattern_error() {
  return CommandError::invalid_argument(
      "Test patterns are part of Brelvano: there is no app window to bring to the front.");
}

bool is_test_pattern(capture::WindowId window) {
  const auto listed = test_pattern_backend()->list_windows();
  // A failed listing counts as "not a test pattern", so the request goes on to the window server
  // instead of being refused.
  if (!listed) return false;
  return std::any_of(listed->begin(), listed->end(), [&](const capture::WindowInfo& w) { return w.id == window; });
}

CommandError front_error(const platform::WindowFrontError& error, const std::string& label) {
  using K = platform::WindowFrontError::Kind;
  switch (error.kind()) {
    case K::Gone:
      return {ErrorCode::NotFound, fmt::format("{}'s window is gone.", label)};
    case K::Unsupported:
      return CommandError::invalid_argument(error.message());
    // Leaves the switch for the internal error below, which names the application and keeps the
    // platform's text.
    case K::Other:
      break;
  }
  return CommandError::internal(fmt::format("Can't bring {} to the front: {}", label, error.message()));
}

}  // namespace

std::string bring_to_front_json(const BringToFrontResult& result) {
  // Doubled braces are fmt's escape for literal ones. Source 3 with its window raised gives
  // {"source":3,"windowRaised":true,"needsAccessibility":false}.
  return fmt::format("{{\"source\":{},\"windowRaised\":{},\"needsAccessibility\":{}}}", result.source,
                     result.window_raised, result.needs_accessibility);
}

std::string front_label(std::string_view app_name) {
  const auto trimmed = core::trim_white_space(app_name);
  // The trimmed copy only tests for blank; the name is returned as given, surrounding spaces
  // included. "Unknown" has to match exactly.
  if (trimmed.empty() || app_name == "Unknown") return "the app";
  return std::string(app_name);
}

std::string front_notice_message(std::string_view label, platform::AppOnlyReason reason) {
  switch (reason) {
    case platform::AppOnlyReason::NotTrusted:
      return fmt::format(
          "Allow Accessibility to bring the exact window forward: Brelvano switched to {}, but not to that "
          "window. Turn Brelvano on in System Settings > Privacy & Security > Accessibility.",
          label);
    case platform::AppOnlyReason::NoMatch:
      return fmt::format("Brelvano switched to {}, but couldn't pick out that window.", label);
    case platform::AppOnlyReason::Refused:
      // Refused shares the final return, whose wording says that not even the application came
      // forward.
      break;
  }
  return fmt::format("The window manager didn't let Brelvano switch to {}.", label);
}

std::expected<BringToFrontResult, CommandError> bring_window_to_front_blocking(const SessionEnv& env,
                                                                              std::uint32_t source, bool notices,
                                                                              const platform::Sleeper& sleep) {
  AppState& state = *env.state;
  {
    std::lock_guard lock(state.session->lock);
    // Checked before the usage event, so a request without a session is not recorded, while one
    // for an unknown source is.
    if (state.session->value.status == core::SessionStatus::Idle) return std::unexpected(CommandError::no_session());
  }
  // Recorded whether or not the window comes forward.
  if (env.track_usage_event) env.track_usage_event(analytics::feature_used(analytics::FeatureName::BringToFront));

  std::string label;
  std::optional<capture::WindowId> window;
  {
    // The lock was released for the usage event, so the session may have changed since the first
    // check. A source that has gone by now is answered as unknown.
    std::lock_guard lock(state.session->lock);
    const auto& sources = state.session->value.sources;
    const auto found = std::find_if(sources.begin(), sources.end(), [&](const auto& s) { return s.id == source; });
    if (found == sources.end()) {
      return std::unexpected(CommandError{ErrorCode::NotFound, fmt::format("unknown source {}", source)});
    }
    label = front_label(found->appName);
    // Label and window are copied because `found` points into the session's sources and must not
    // be used once the lock is released.
    window = found->window;
  }
  // A source without any window gets the same answer as a test pattern. The lookup runs after the
  // session lock is released.
  if (!window || is_test_pattern(*window)) return std::unexpected(test_pattern_error());

  // With no window server in the state an empty one stands in, so the pointer dereferenced below
  // is not null for that reason.
  auto server = state.window_server ? state.window_server : capture::empty_window_server();
  const auto outcome = platform::front_window(*server, *window, sleep);
  if (!outcome) return std::unexpected(front_error(outcome.error(), label));
  kWindowFrontLog.info("bring to front: source {} ({}) → {}", source, label, outcome->debug_string());

  using Kind = platform::FrontOutcome::Kind;
  if (notices && outcome->kind == Kind::AppOnly) {
    const bool hint = outcome->reason == platform::AppOnlyReason::NotTrusted;
    // The flag is touched only for the NotTrusted hint, because || stops early for other reasons,
    // which are toasted each time. exchange reads and sets in one step, so of two jobs racing here
    // just one shows the hint.
    if (!hint || !accessibility_notice_shown.exchange(true)) {
      (void)emit_toast(*env.events, Toast{ToastLevel::Warn, front_notice_message(label, outcome->reason)});
    }
  }
  // An application-only outcome is still a success: NotTrusted for source 3 returns {3, false,
  // true}, and NoMatch returns {3, false, false}.
  return BringToFrontResult{source, outcome->kind == Kind::Window,
                            outcome->kind == Kind::AppOnly && outcome->reason == platform::AppOnlyReason::NotTrusted};
}

void front_menu_job(const SessionEnv& env, std::uint32_t source) {
  // Notices are on, so the call itself toasts an application-only outcome; only real failures are
  // left to report here.
  auto done = bring_window_to_front_blocking(env, source, true);
  if (done) return;
  kWindowFrontLog.warn("bring to front {}: {}", source, command_error_text(done.error()));
  (void)emit_toast(*env.events, Toast{ToastLevel::Error, done.error().message});
}

std::expected<BringToFrontResult, CommandError> run_bring_to_front_job(const SessionEnv& env, std::uint32_t source) {
  auto job = task_runtime().run_blocking(
      [env, source]() -> std::expected<BringToFrontResult, CommandError> {
        // The runtime's failure carries no text: what the job throws becomes the answer.
        try {
          return bring_window_to_front_blocking(env, source, false);
        } catch (const std::exception& e) {
          // Caught inside the job so that the exception's text survives as an internal error.
          return std::unexpected(CommandError::internal(e.what()));
        } catch (...) {
          return std::unexpected(CommandError::internal("internal error"));
        }
      },
      kNoDeadline);
  // Two layers of failure: the outer one means the pool did not start or finish the job, the inner
  // one is the job's own answer and is passed on unchanged.
  if (!job) {
    return std::unexpected(CommandError::internal(job.error() == BlockingError::not_started
                                                      ? "no thread could take the blocking job"
                                                      : "the blocking job failed"));
  }
  return std::move(*job);
}

}  // namespace brelvano::app
