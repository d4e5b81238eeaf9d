/*
 * Turns a press on the remote into a change settled on the main thread or a job for the blocking
 * pool. A press enters at on_remote_action, which copies the published view under the shared lock
 * and resolves the action against that copy. What comes out is a RemoteJob that carries its own
 * source, wanted state and style, so a view published later does not change what the press meant.
 * execute_remote_action then runs the job on the pool, emits the outcome and wakes the remote
 * thread.
 */
#include "runtime/remote/remote_actions.hpp"

#include <algorithm>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/emitters.hpp"
#include "brelvano/app/task_runtime.hpp"
#include "brelvano/core/json_write.hpp"
#include "commands/blur.hpp"
#include "commands/ink.hpp"
#include "commands/settings_apply.hpp"
#include "runtime/hotkeys/hotkey_actions.hpp"
#include "runtime/remote/remote_runtime.hpp"
#include "runtime/remote/remote_state.hpp"
#include "runtime/session/session_env.hpp"
#include "runtime/session/session_lifecycle.hpp"
#include "runtime/session/session_ops.hpp"
#include "runtime/tray/studio_window.hpp"

namespace brelvano::app::remote {
namespace {

using platform::RemoteAction;
using platform::RemoteButtonAction;
using platform::RemoteMenuAction;
using Kind = RemoteJob::Kind;

// Fields a kind does not use keep their defaults, so jobs built for the same request compare equal
// under the defaulted operator==.
RemoteJob make_job(Kind kind, bool live = false, std::optional<std::uint32_t> source = std::nullopt,
                   std::optional<core::BlurStyle> style = std::nullopt) {
  RemoteJob job;
  job.kind = kind;
  job.live = live;
  job.source = source;
  job.blur_style = style;
  return job;
}

// Walks the sources as a ring. With {4, 7, 9} and 9 focused, forward gives (2 + 1) % 3 = 0, so 4;
// with 4 focused, backward gives (0 + 3 - 1) % 3 = 2, so 9. Adding n before taking 1 away keeps
// the unsigned index from wrapping below zero.
std::optional<std::uint32_t> step_through(const std::vector<std::uint32_t>& sources,
                                          std::optional<std::uint32_t> focused, bool forward) {
  if (sources.empty()) return std::nullopt;
  const auto at = focused ? std::find(sources.begin(), sources.end(), *focused) : sources.end();
  // No focus, or a focused id that is no longer in the list, enters the ring from the matching
  // end: the first source going forward, the last going back.
  if (at == sources.end()) return forward ? sources.front() : sources.back();
  const auto i = static_cast<std::size_t>(at - sources.begin());
  const auto n = sources.size();
  return sources[forward ? (i + 1) % n : (i + n - 1) % n];
}

void emit_remote_action(const AppHandle& app, RemoteAction action, std::optional<std::uint32_t> source,
                        const std::expected<void, CommandError>& result) {
  const std::optional<std::string> message =
      result ? std::nullopt : std::optional<std::string>(result.error().message);
  (void)app->events().emit("remote_action",
                           remote_action_json(platform::remote_action_name(action), source, result.has_value(), message));
}

// One hold of the lock covers the whole copy, so the blur target and its blurred flag come from
// the same published view. The lock is released on return, before anything is resolved or run.
ActionSnapshot take_snapshot() {
  auto& shared = remote_shared();
  const std::scoped_lock lock(shared.lock);
  const auto& published = shared.state.view;
  ActionSnapshot snapshot;
  snapshot.sources = published.source_ids;
  snapshot.focused = published.focused;
  snapshot.blur_target = published.target_id;
  snapshot.target_blurred = published.view.target_blurred;
  snapshot.live = published.view.live;
  return snapshot;
}

std::expected<void, CommandError> run_job(const AppHandle& app, const SessionEnv& env, const RemoteJob& job) {
  switch (job.kind) {
    case Kind::OpenStudio:
      show_studio_window(app);
      (void)emit_ui_navigate(app->events(), UiView::Session);
      return {};
    case Kind::SetSharing: return set_sharing_core(env, job.live);
    case Kind::NextLayout:
    {
      HotkeyAction next;
      next.kind = HotkeyAction::Kind::next_layout;
      return run_hotkey_action(env, program_hotkey_shell(app), next);
    }
    case Kind::ToggleWindowTools: {
      // The flip runs on the record that is live once the save permit is held, so two quick
      // presses each flip the other's result instead of both starting from one copy.
      SettingsEdit flip = [](core::Settings settings) {
        settings.showWindowTools = !settings.showWindowTools;
        return settings;
      };
      auto applied = apply_settings(settings_apply_env(app), *env.state, std::move(flip));
      if (!applied) return std::unexpected(applied.error());
      return {};
    }
    case Kind::SetBlur: return set_source_blur_core(app, *env.state, job.source.value_or(0), job.blur_style);
    case Kind::UndoInk: return undo_ink(app);
    case Kind::StopSession: return await_stop_session(env);
    case Kind::Focus: {
      // Only the error is passed on; whatever a success carries is dropped, because a job reports
      // no more than done or failed.
      auto focused = focus_source_core(env, job.source, false);
      if (!focused) return std::unexpected(focused.error());
      return {};
    }
  }
  // Each listed kind returns inside the switch, so this is reached only by a value outside the
  // enumerators.
  return {};
}

}  // namespace

// Sharing and BlurWindow become wanted states here, taken from what the remote showed: with live
// true, Sharing yields a job with live false. Two presses resolved against the same snapshot
// therefore ask for the same state instead of undoing each other. ToggleWindowTools differs: its
// flip is worked out when the job runs.
std::expected<std::optional<RemoteJob>, std::string> resolve_remote_action(RemoteAction action,
                                                                           const ActionSnapshot& view) {
  if (action.kind == RemoteAction::Kind::Button) {
    switch (static_cast<RemoteButtonAction>(action.index)) {
      case RemoteButtonAction::NextLayout: return make_job(Kind::NextLayout);
      case RemoteButtonAction::DrawTools: return make_job(Kind::ToggleWindowTools);
      case RemoteButtonAction::BlurWindow:
        if (!view.blur_target) return std::unexpected(std::string(kNothingToActOn));
        return make_job(Kind::SetBlur, false, view.blur_target,
                        view.target_blurred ? std::nullopt : std::optional(core::BlurStyle::Blur));
      case RemoteButtonAction::Sharing: return make_job(Kind::SetSharing, !view.live);
      case RemoteButtonAction::OpenStudio: return make_job(Kind::OpenStudio);
    }
    // The cast from index checks nothing, so an index that matches no case ends up here as an
    // error.
    return std::unexpected(std::string(kNothingToActOn));
  }
  switch (static_cast<RemoteMenuAction>(action.index)) {
    case RemoteMenuAction::UndoInk: return make_job(Kind::UndoInk);
    case RemoteMenuAction::FocusNext:
    case RemoteMenuAction::FocusPrevious: {
      const auto chosen =
          step_through(view.sources, view.focused, static_cast<RemoteMenuAction>(action.index) == RemoteMenuAction::FocusNext);
      if (!chosen) return std::unexpected(std::string(kNothingToActOn));
      return make_job(Kind::Focus, false, chosen);
    }
    case RemoteMenuAction::StopSession: return make_job(Kind::StopSession);
    // A success that holds an empty optional, which the caller tells from an error by testing the
    // result first and has_value() afterwards.
    case RemoteMenuAction::HideRemote: return std::optional<RemoteJob>();
  }
  return std::unexpected(std::string(kNothingToActOn));
}

// All four keys are written each time, with null for a missing source or message, so a listener
// need not handle absent keys.
std::string remote_action_json(std::string_view action, std::optional<std::uint32_t> source, bool ok,
                               const std::optional<std::string>& message) {
  core::JsonWriter w;
  w.begin_object();
  w.key("action");
  w.value_string(action);
  w.key("source");
  if (source) {
    w.value_u32(*source);
  } else {
    w.value_null();
  }
  w.key("ok");
  w.value_bool(ok);
  w.key("message");
  if (message) {
    w.value_string(*message);
  } else {
    w.value_null();
  }
  w.end_object();
  return w.take();
}

void on_remote_action(const AppHandle& app, RemoteAction action) {
  const ActionSnapshot snapshot = take_snapshot();
  const auto name = platform::remote_action_name(action);
  if (name.empty()) return;
  kRemoteLog.info("floating remote: {}", name);
  auto resolved = resolve_remote_action(action, snapshot);
  if (!resolved) {
    (void)app->events().emit("remote_action", remote_action_json(name, std::nullopt, false, resolved.error()));
    return;
  }
  // Counted after resolving, so a press with nothing to act on is left out, while hiding the
  // remote is included.
  if (auto env = session_env(app); env && env->track_usage_event) {
    env->track_usage_event(analytics::feature_used(analytics::FeatureName::RemoteUsed));
  }
  if (!resolved->has_value()) {
    {
      auto& shared = remote_shared();
      // The inner braces release the lock before apply_floating_remote, which takes the same lock
      // again on this thread.
      const std::scoped_lock lock(shared.lock);
      shared.state.hidden_by_user = true;
      shared.state.shown_by_user = false;
    }
    apply_floating_remote(app);
    (void)app->events().emit("remote_action", remote_action_json(name, std::nullopt, true, std::nullopt));
    return;
  }
  const RemoteJob job = **resolved;
  if (job.kind == Kind::OpenStudio) {
    auto& shared = remote_shared();
    // Both holds are set before the job is queued, so the apply step below already finds the front
    // hold pending, even though the pool has yet to show the window.
    shared.studio_minimizing_until.clear();
    shared.studio_front_until.set(Clock::now() + kStudioHold);
    apply_floating_remote(app);
  }
  // Held weakly so that a queued press does not keep the shell alive; if the shell is gone when
  // the job starts, nothing runs.
  std::weak_ptr<Shell> weak = app;
  const bool submitted = task_runtime().blocking_pool().submit([weak, action, job] {
    if (auto shell = weak.lock()) execute_remote_action(shell, action, job);
  });
  if (!submitted) kRemoteLog.warn("floating remote {}: {}", name, "the task runtime is not running");
}

void execute_remote_action(const AppHandle& app, RemoteAction action, const RemoteJob& job) {
  const auto name = platform::remote_action_name(action);
  std::expected<void, CommandError> result;
  if (auto env = session_env(app)) {
    result = run_job(app, *env, job);
  } else {
    result = std::unexpected(CommandError::internal("the application is not set up yet"));
  }
  if (job.kind == Kind::OpenStudio) result = {};
  if (!result) kRemoteLog.warn("floating remote {}: {}", name, command_error_text(result.error()));
  // Other kinds report a null source, since their outcome does not concern one source.
  const bool carries_source = job.kind == Kind::Focus || job.kind == Kind::SetBlur;
  emit_remote_action(app, action, carries_source ? job.source : std::nullopt, result);
  // Done after success and failure alike, and only once the job has finished, so the thread's next
  // round can pick up the state the job left.
  wake_remote_thread();
}

}  // namespace brelvano::app::remote
