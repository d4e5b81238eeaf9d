/*
 * Carries out one shortcut action: the dispatcher picks a helper by kind, and the session helpers
 * here check the status, change the session under its lock and emit the new state once the lock is
 * released. The overloads that take the app build the environment and the shell hooks, then call
 * the ones that take both. Work on windows goes through those hooks to the main thread. A combo
 * starts as a task of its own, so its failure never reaches the caller of the dispatcher.
 */
#include "runtime/hotkeys/hotkey_actions.hpp"

#include "brelvano/app/emitters.hpp"
#include "brelvano/app/logging.hpp"
#include "brelvano/app/setup.hpp"
#include "brelvano/core/layout_types.hpp"
#include "brelvano/platform/main_thread.hpp"
#include "commands/ink.hpp"
#include "runtime/combos/combo_start.hpp"
#include "runtime/hotkeys/hotkey_registry.hpp"
#include "runtime/hotkeys/shared_window_front.hpp"
#include "runtime/session/session_ops.hpp"

namespace brelvano::app {
namespace {

constexpr LogTarget kHotkeysLog{kHotkeysLogTarget};
constexpr LogTarget kSessionCommandsLog{"brelvano_app_lib::commands::session"};

using Status = core::SessionStatus;

// Releases the session lock before returning, which lets the caller go on to the front-window
// lookup, since that takes the same lock.
std::expected<void, CommandError> refuse_idle(AppState& state) {
  const std::lock_guard lock(state.session->lock);
  if (state.session->value.status == Status::Idle) return std::unexpected(CommandError::no_session());
  return {};
}

std::expected<void, CommandError> toggle_sharing(const SessionEnv& env) {
  kSessionCommandsLog.info("sharing toggled by the hotkey");
  if (auto shared = require_shared_session(*env.state); !shared) return shared;
  {
    const std::lock_guard lock(env.state->session->lock);
    auto& session = env.state->session->value;
    // The status is read again under this lock because it can have changed since the check above.
    // Live becomes Paused and Paused becomes Live; Idle and Draft leave with an error and emit
    // nothing.
    switch (session.status) {
      case Status::Live: session.status = Status::Paused; break;
      case Status::Paused:
        session.status = Status::Live;
        session.hasShared = true;
        break;
      case Status::Idle:
      case Status::Draft: return std::unexpected(CommandError::no_session());
    }
  }
  emit_session_state(env);
  return {};
}

std::expected<void, CommandError> focus_source_at(const SessionEnv& env, std::uint32_t index) {
  {
    const std::lock_guard lock(env.state->session->lock);
    auto& session = env.state->session->value;
    if (session.status == Status::Idle) return std::unexpected(CommandError::no_session());
    // The index counts from 0 and the message from 1: with three sources, index 3 is refused as
    // "unknown source 4".
    if (index >= session.sources.size()) {
      return std::unexpected(CommandError{ErrorCode::NotFound, fmt::format("unknown source {}", index + 1)});
    }
    const std::uint32_t id = session.sources[index].id;
    // The layout decides what focusing means. In the filmstrip layout a boost is ended and the
    // focus moves to the source; in the other layouts the source is boosted and the focus field is
    // not set here.
    if (session.layout == core::LayoutKind::FocusFilmstrip) {
      core::leave_boost(session);
      session.focus = id;
    } else if (session.boost != id) {
      // Pressing the key of the boosted source again keeps it boosted.
      if (auto boosted = core::boost_source(session, id); !boosted) {
        return std::unexpected(command_error_from(boosted.error()));
      }
    }
  }
  emit_session_state(env);
  return {};
}

std::expected<void, CommandError> advance_layout(const SessionEnv& env) {
  core::LayoutKind kind;
  {
    const std::lock_guard lock(env.state->session->lock);
    if (env.state->session->value.status == Status::Idle) return std::unexpected(CommandError::no_session());
    // The layout is copied out so that the lock is released before apply_layout, which is handed
    // the whole state.
    kind = env.state->session->value.layout;
  }
  apply_layout(*env.state, core::next_layout(kind));
  emit_session_state(env);
  return {};
}

std::expected<void, CommandError> focus_active_window(const SessionEnv& env) {
  if (auto open = refuse_idle(*env.state); !open) return open;
  // Must run with the session lock free, since the lookup takes it to copy the sources and then
  // lists the desktop's windows.
  const auto front = collect_shared_window_front_state(*env.state);
  {
    const std::lock_guard lock(env.state->session->lock);
    auto& session = env.state->session->value;
    if (front) {
      if (auto focused = core::focus_session_source(session, *front, /*toggle=*/true); !focused) {
        return std::unexpected(command_error_from(focused.error()));
      }
    } else {
      // With no shared window in front the key still has an effect: it ends the boost, and the
      // action succeeds.
      core::leave_boost(session);
    }
  }
  emit_session_state(env);
  return {};
}

}  // namespace

HotkeyShell program_hotkey_shell(const AppHandle& app) {
  // The hooks hold the app weakly, so neither a stored hook nor a queued job keeps it alive. Each
  // job locks the pointer and looks up its slot only once it runs on the main thread, and does
  // nothing if the app is gone by then.
  std::weak_ptr<Shell> weak = app;
  HotkeyShell shell;
  shell.show_studio = [weak] {
    (void)platform::post_to_main([weak] {
      auto locked = weak.lock();
      if (locked && setup_slots().show_studio) setup_slots().show_studio(locked);
    });
  };
  shell.toggle_remote_panel = [weak] {
    // The result tells whether the job could be posted, not whether the panel has flipped.
    return platform::post_to_main([weak] {
      auto locked = weak.lock();
      if (locked && setup_slots().toggle_remote_panel) setup_slots().toggle_remote_panel(locked);
    });
  };
  return shell;
}

std::expected<void, CommandError> run_hotkey_action(const SessionEnv& env, const HotkeyShell& shell,
                                                    const HotkeyAction& action) {
  using Kind = HotkeyAction::Kind;
  switch (action.kind) {
    case Kind::undo: return undo_ink(*env.state, *env.events);
    case Kind::clear_ink: return clear_all_ink(*env.state, *env.events);
    case Kind::pause: return toggle_sharing(env);
    case Kind::focus_source: return focus_source_at(env, action.index);
    case Kind::next_layout: return advance_layout(env);
    case Kind::open_picker:
      // A missing hook only skips showing the window; the navigation event is sent either way and
      // its result is dropped, so this action always reports success.
      if (shell.show_studio) shell.show_studio();
      (void)emit_ui_navigate(*env.events, UiView::Picker);
      return {};
    case Kind::focus_active_window: return focus_active_window(env);
    case Kind::toggle_remote: return toggle_floating_remote(env, shell);
    case Kind::start_combo: {
      // The task can outlive this call, so it owns copies of the environment and the id instead of
      // references to the caller's.
      const SessionEnv copy = env;
      const std::string id = action.combo_id;
      env.spawn([copy, id] { run_combo_hotkey(copy, id); });
      return {};
    }
  }
  return {};
}

std::expected<void, CommandError> run_hotkey_action(const AppHandle& app, const HotkeyAction& action) {
  auto env = session_env(app);
  if (!env) return std::unexpected(CommandError::internal("the application is not set up yet"));
  return run_hotkey_action(*env, program_hotkey_shell(app), action);
}

std::expected<void, CommandError> toggle_floating_remote(const SessionEnv& env, const HotkeyShell& shell) {
  if (auto shared = require_shared_session(*env.state); !shared) return shared;
  // A missing hook counts as success; only a hook that returns false gives the error.
  if (shell.toggle_remote_panel && !shell.toggle_remote_panel()) {
    return std::unexpected(CommandError::internal("the main thread is not running"));
  }
  return {};
}

std::expected<void, CommandError> toggle_floating_remote(const AppHandle& app) {
  auto env = session_env(app);
  if (!env) return std::unexpected(CommandError::internal("the application is not set up yet"));
  return toggle_floating_remote(*env, program_hotkey_shell(app));
}

void run_combo_hotkey(const SessionEnv& env, const std::string& combo_id) {
  auto started = start_combo_core(env, combo_id);
  if (started) return;
  kHotkeysLog.warn("combo hotkey {}: {}", combo_id, started.error().message);
  // The event sink may be null here, and then the log line is the only trace of the failure.
  if (env.events != nullptr) {
    (void)emit_toast(*env.events,
                     Toast{ToastLevel::Warn, fmt::format("Couldn't start the combo: {}", started.error().message)});
  }
}

}  // namespace brelvano::app
