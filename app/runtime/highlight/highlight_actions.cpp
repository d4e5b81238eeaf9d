/*
 * Carries a choice from the highlight menu to the session. The handler only sorts keys: diagnostic
 * ones become an event, source ids go to the pool, the rest are dropped. On the pool the executor
 * copies the source, runs the matching session, blur or window step, and logs whatever error comes
 * back. Failures already shown as a toast are returned as success, so they are not logged a second
 * time here.
 */
#include "runtime/highlight/highlight_actions.hpp"

#include <fmt/format.h>

#include "brelvano/app/command_error.hpp"
#include "brelvano/app/emitters.hpp"
#include "brelvano/app/task_runtime.hpp"
#include "commands/blur.hpp"
#include "runtime/highlight/log.hpp"
#include "runtime/session/session_lifecycle.hpp"
#include "runtime/session/session_ops.hpp"
#include "runtime/window_front/window_front.hpp"
#include "runtime/window_size/window_size_action.hpp"

namespace brelvano::app {
namespace {

using platform::HighlightAction;

// Returns a copy so that the session lock is free again before the action starts. The action
// therefore works from the source as it was at that moment, for example when it decides which way
// to switch the blur.
std::expected<core::SessionSource, CommandError> source_copy(AppState& state, std::uint32_t id) {
  const std::scoped_lock lock(state.session->lock);
  const auto& session = state.session->value;
  if (session.status == core::SessionStatus::Idle) return std::unexpected(CommandError::no_session());
  for (const auto& source : session.sources) {
    if (source.id == id) return source;
  }
  return std::unexpected(CommandError{ErrorCode::NotFound, "source"});
}

void toast(const SessionEnv& env, ToastLevel level, std::string message) {
  if (env.events != nullptr) (void)emit_toast(*env.events, Toast{level, std::move(message)});
}

std::expected<void, CommandError> window_size(const SessionEnv& env, const HighlightActionSteps& steps,
                                              std::uint32_t source, WindowSizeAction action) {
  auto result = apply_window_size_action(env, source, action);
  if (result) {
    toast(env, result->level, result->message);
    return {};
  }
  // A missing permission also brings up the Studio on its session view, in addition to the error
  // toast.
  if (result.error().code == ErrorCode::AccessibilityDenied) {
    if (steps.show_studio) steps.show_studio();
    if (env.events != nullptr) (void)emit_ui_navigate(*env.events, UiView::Session);
  }
  toast(env, ToastLevel::Error, result.error().message);
  return {};
}

std::expected<void, CommandError> carry_out(const SessionEnv& env, const HighlightActionSteps& steps,
                                            const core::SessionSource& source, HighlightAction action) {
  switch (action) {
    case HighlightAction::Focus:
      if (auto focused = focus_source_core(env, source.id, true); !focused) return std::unexpected(focused.error());
      return {};
    case HighlightAction::BlurWindow: {
      // The menu entry is a toggle: a source with a whole-window blur is sent nullopt, which takes
      // it off, and one without gets the Blur style.
      const std::optional<core::BlurStyle> style =
          source.wholeBlur ? std::nullopt : std::optional<core::BlurStyle>(core::BlurStyle::Blur);
      return set_source_blur_core(env.app, *env.state, source.id, style);
    }
    case HighlightAction::AddBlurRegion:
      if (steps.show_studio) steps.show_studio();
      if (env.events != nullptr) (void)emit_ui_navigate(*env.events, NavigateRequest{UiView::Session, source.id, true});
      return {};
    case HighlightAction::FitToCell:
      return window_size(env, steps, source.id, WindowSizeAction::FitToCell);
    case HighlightAction::Sharpest:
      return window_size(env, steps, source.id, WindowSizeAction::Sharpest);
    case HighlightAction::RestoreSize:
      return window_size(env, steps, source.id, WindowSizeAction::Restore);
    case HighlightAction::RemoveFromCanvas:
      if (auto removed = remove_source_core(env, source.id); !removed) return std::unexpected(removed.error());
      // Only after a successful removal, since that is what can leave a draft without sources.
      end_empty_draft(env);
      return {};
    case HighlightAction::OpenStudio:
      if (steps.show_studio) steps.show_studio();
      if (env.events != nullptr) (void)emit_ui_navigate(*env.events, UiView::Session);
      return {};
    case HighlightAction::BringToFront:
      if (auto raised = bring_window_to_front_blocking(env, source.id, true); !raised) {
        // Reported by toast alone; the action still counts as carried out.
        toast(env, ToastLevel::Error, raised.error().message);
      }
      return {};
  }
  // Reached only by a value outside the listed actions, which is ignored.
  return {};
}

}  // namespace

std::string debug_highlight_action_json(std::uint64_t window, HighlightAction action) {
  return fmt::format("{{\"window\":{},\"action\":\"{}\"}}", window, platform::highlight_action_name(action));
}

void highlight_menu_handler(const HighlightMenuEnv& env, std::uint64_t key, HighlightAction action) {
  if (kHighlightLog.enabled(spdlog::level::info)) {
    kHighlightLog.info("highlight menu: {} on key {:#x}", platform::highlight_action_name(action), key);
  }
  // Has to come before the range check, which would drop every diagnostic key because bit 62 lies
  // above 32 bits. Key 0x4000000000000007 reports window 7.
  if ((key & kDiagnosticKeyBit) != 0) {
    if (env.emit_debug_action) env.emit_debug_action(debug_highlight_action_json(key & ~kDiagnosticKeyBit, action));
    return;
  }
  // Source ids have 32 bits. Without this check the cast would turn 0x100000001 into 1 and act on
  // another source.
  if (key > 0xFFFFFFFFull) return;
  if (env.run_on_pool) env.run_on_pool(static_cast<std::uint32_t>(key), action);
}

void run_highlight_action(const SessionEnv& env, const HighlightActionSteps& steps, std::uint32_t source,
                          HighlightAction action) {
  std::expected<void, CommandError> outcome;
  // Exceptions end here as an ordinary error, so they are logged like the others and the follower
  // is still woken.
  try {
    auto copy = source_copy(*env.state, source);
    outcome = copy ? carry_out(env, steps, *copy, action) : std::unexpected(copy.error());
  } catch (const std::exception& error) {
    outcome = std::unexpected(CommandError::internal(error.what()));
  } catch (...) {
    outcome = std::unexpected(CommandError::internal("internal error"));
  }
  if (!outcome) {
    kHighlightLog.warn("highlight menu {}: {}", platform::highlight_action_name(action), command_error_text(outcome.error()));
  }
  // Runs after failures too, so the outline is brought up to date whatever the action managed to
  // change.
  if (steps.wake_follower) steps.wake_follower();
}

}  // namespace brelvano::app
