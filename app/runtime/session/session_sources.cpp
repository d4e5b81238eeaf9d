// Sources in and out of a running session, and the end of a draft that lost its last one.
#include <fmt/format.h>

#include "brelvano/app/emitters.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "runtime/capture.hpp"
#include "runtime/session/session_guards.hpp"
#include "runtime/session/session_lifecycle.hpp"
#include "runtime/window_size/window_size_state.hpp"

namespace brelvano::app {

// Adds and removes the sources of a session together with what hangs on them: the capture stream,
// the auto-fit entry and the saved window frame. Session data changes under its lock, while
// capture work and publishing follow outside it. Slow work, such as moving a window back or
// stopping an emptied draft, is handed to the command pool through the env's spawn.
RestoreWindowFrame installed_restore_window_frame();

namespace {

// Restores log under the window-size target, apart from the session's own lines.
inline constexpr LogTarget kWindowSizeLog{"brelvano_app_lib::runtime::window_size"};

// The background restore of a removed source's window, under resize_lock.
void restore_after_removal(const SessionEnv& env, SavedFrame saved, std::uint32_t source, std::string app_name) {
  auto restore = installed_restore_window_frame();
  if (!restore) return;
  std::expected<capture::WindowFrame, platform::WindowResizeError> restored;
  {
    // Held for the move alone; the log lines and the toast follow after it is released.
    std::lock_guard resize(env.state->window_size.resize_lock);
    restored = restore(saved);
  }
  if (restored) {
    kWindowSizeLog.info("restored {} (source {}) to {},{} {}x{}", app_name, source, restored->x, restored->y,
                        restored->w, restored->h);
    return;
  }
  kWindowSizeLog.warn("restore {}: {}", app_name, restored.error().message());
  if (env.events != nullptr) {
    (void)emit_toast(*env.events,
                     {ToastLevel::Warn, fmt::format("Couldn't restore {}'s window size: {}.", app_name, restored.error().message())});
  }
}

}  // namespace

std::expected<core::SessionSource, CommandError> add_source_core(const SessionEnv& env, capture::WindowId window,
                                                                 std::optional<core::BlurStyle> whole_blur) {
  AppState& state = *env.state;
  // Looked up before the session lock is taken; a window missing from the last listing is added as
  // "Unknown" with an empty title.
  auto [app_name, title] = lookup_window_names(state, window);
  // The status is checked in the same hold as the add: an add that came after a teardown
  // would otherwise land in the new idle session and leave its stream running.
  std::uint32_t id = 0;
  {
    std::lock_guard lock(state.session->lock);
    auto& session = state.session->value;
    if (session.status == core::SessionStatus::Idle) return std::unexpected(CommandError::no_session());
    auto added = core::add_session_source(session, window, app_name, title, {}, whole_blur);
    if (!added) return std::unexpected(CommandError::invalid_argument(added.error().message()));
    id = *added;
  }
  if (env.track_usage_event) {
    // A source added with a whole-window blur counts as added hidden.
    env.track_usage_event(analytics::WindowAdded{whole_blur ? analytics::AddedVia::AddHidden : analytics::AddedVia::Click});
  }
  (void)start_source_capture(env.state, env.capture_events, id, window);
  emit_session_state(env);
  // Looked up afresh because the lock was free during the capture start and the publish: the
  // source may have changed since the add, or been removed, which is the error below.
  std::lock_guard lock(state.session->lock);
  const auto* source = core::find_session_source(state.session->value, id);
  if (source == nullptr) return std::unexpected(CommandError::internal("source vanished"));
  return *source;
}

std::expected<void, CommandError> remove_source_core(const SessionEnv& env, std::uint32_t source) {
  AppState& state = *env.state;
  {
    std::lock_guard lock(state.session->lock);
    if (state.session->value.status == core::SessionStatus::Idle) return std::unexpected(CommandError::no_session());
  }
  core::SessionSource removed;
  {
    std::lock_guard lock(state.session->lock);
    auto taken = core::remove_session_source(state.session->value, source);
    if (!taken) return std::unexpected(command_error_from(taken.error()));
    removed = std::move(*taken);
  }
  // Runs after the source has left the session and with the session lock released.
  stop_source_capture(state, source);
  const bool restore = clone_settings(state).restoreWindowSizes;
  {
    std::lock_guard lock(state.window_size.auto_fit.lock);
    state.window_size.auto_fit.value.windows.erase(source);
  }
  std::optional<SavedFrame> saved;
  {
    // Taking the frame out under the lock gives it to one caller only, so the same window is not
    // restored twice. It is copied before the erase, which invalidates the iterator.
    std::lock_guard lock(state.window_size.saved_frames.lock);
    auto& frames = state.window_size.saved_frames.value;
    auto found = std::find_if(frames.begin(), frames.end(), [source](const SavedFrame& f) { return f.source == source; });
    if (found != frames.end()) {
      saved = *found;
      frames.erase(found);
    }
  }
  if (saved) {
    // Published whenever a saved frame was dropped, even if the settings ask for no restore.
    emit_window_size_state(env);
    if (restore && env.spawn) {
      // Everything is captured by value because the task can outlive this call, and the source's
      // name can no longer be read from the session.
      env.spawn([env, frame = *saved, source, app_name = removed.appName] {
        restore_after_removal(env, frame, source, app_name);
      });
    }
  }
  emit_session_state(env);
  return {};
}

void end_empty_draft(const SessionEnv& env) {
  bool empty_draft = false;
  {
    std::lock_guard lock(env.state->session->lock);
    const auto& session = env.state->session->value;
    empty_draft = session.status == core::SessionStatus::Draft && session.sources.empty();
  }
  // Spawned because a stop blocks on joins and window work, which the caller should not wait for.
  if (empty_draft && env.spawn) env.spawn([env] { end_empty_draft_task(env); });
}

void end_empty_draft_task(const SessionEnv& env) {
  {
    std::lock_guard lock(env.state->session->lock);
    const auto& session = env.state->session->value;
    // Checked again since the task runs later: a source may have been added, or the draft shared
    // or ended, in the meantime.
    if (session.status != core::SessionStatus::Draft || !session.sources.empty()) return;
  }
  kSessionLog.info("draft has no sources left; ending it");
  // Called with the lock released. The Presenter may stay because the user did not close it.
  if (auto stopped = stop_session_core(env, /*may_keep_presenter=*/true); !stopped) {
    kSessionLog.warn("end the empty draft: {}", stopped.error().message);
  }
}

}  // namespace brelvano::app
