/*
 * Gives command bodies short reads of the shared state and ways to publish it. Values are copied
 * out under their own lock and used after it is released, so a result is a snapshot that may be
 * out of date by the time the caller acts on it.
 */
#include "commands/session_access.hpp"

#include <mutex>
#include <string>
#include <shared_mutex>

#include "brelvano/app/emitters.hpp"
#include "brelvano/app/studio_setup.hpp"

namespace brelvano::app::commands {

CommandError missing_state(const CommandContext& ctx) {
  return CommandError::internal("the program's state is not available for " + std::string(ctx.command));
}

std::expected<void, CommandError> require_session(AppState& state) {
  core::SessionStatus status;
  {
    // Only the status is copied here. The session can still change after this check, so a caller
    // that depends on it must look again under its own lock.
    std::lock_guard lock(state.session->lock);
    status = state.session->value.status;
  }
  if (status == core::SessionStatus::Idle) return std::unexpected(CommandError::no_session());
  return {};
}

InkSettings ink_settings(AppState& state) {
  std::shared_lock lock(state.settings->lock);
  // Both values are taken under one lock, so they belong to the same version of the settings.
  return {core::layout_settings(state.settings->value), core::sanitize_fade_delay(state.settings->value.fadeDelaySecs)};
}

double ink_time_now(AppState& state) {
  std::chrono::steady_clock::time_point start;
  {
    std::lock_guard lock(state.started_at->lock);
    start = state.started_at->value;
  }
  const auto now = std::chrono::steady_clock::now();
  // Keeps the result from going negative. A start 2.5 seconds ago gives 2.5.
  if (start > now) return 0.0;
  return std::chrono::duration<double>(now - start).count();
}

std::function<void()> session_publisher(CommandContext& ctx) {
  // The event hub is held by reference and must outlive the returned function. The steps and the
  // state pointer are copied, so the context itself need not.
  return [&hub = ctx.host.events(), steps = ctx.host.session_steps(), state = ctx.state] {
    if (state) {
      emit_session_state(*state, hub, steps);
    } else {
      emit_session_state(hub, steps);
    }
  };
}

std::function<void()> session_publisher(const AppHandle& app, AppState& state) {
  // The state is held by reference, so the caller must keep it alive as long as the function may
  // run.
  return [app, &state] { emit_session_state(state, app); };
}

std::expected<std::shared_ptr<AppState>, CommandError> state_of(const AppHandle& app) {
  auto state = app ? app->try_state<AppState>() : nullptr;
  if (!state) return std::unexpected(CommandError::internal("the program's state is not available yet"));
  return state;
}

}  // namespace brelvano::app::commands
