// Arrangement, sharing and freeform operations, and the arrangement commands' bodies.
#include "runtime/session/session_ops.hpp"

#include <algorithm>
#include <cmath>

#include "brelvano/core/json.hpp"
#include "brelvano/core/placements.hpp"
#include "brelvano/core/layout.hpp"
#include "runtime/session/session_guards.hpp"

namespace brelvano::app {
namespace {

// Carries out the arrangement, sharing and tool changes of a session. The usual path checks the
// status in one short lock hold, changes the session in a second, and publishes once the lock is
// free. The status can move between the two holds, so the first check is an early refusal and not
// a guarantee. A refused change returns before anything is published. A tool change goes into the
// shared tool state first, is copied from there into the session, and is then announced.
core::SessionStatus read_status(AppState& state) {
  std::lock_guard lock(state.session->lock);
  return state.session->value.status;
}

// Refuses only an idle session, so a draft can be arranged before anything is shared.
std::expected<void, CommandError> require_session(AppState& state) {
  if (read_status(state) == core::SessionStatus::Idle) return std::unexpected(CommandError::no_session());
  return {};
}

// False for an empty id and for one whose source has left, so a stale focus counts as none.
bool names_source(const core::Session& session, std::optional<std::uint32_t> id) {
  return id && core::has_session_source(session, *id);
}

// The source a drop treats as the main one.
std::optional<std::uint32_t> drop_main_source(const core::Session& session) {
  // Stands in when the stored ids name no present source; empty only when the session has no
  // sources.
  const auto first = session.sources.empty() ? std::nullopt : std::optional(session.sources.front().id);
  switch (session.layout) {
    case core::LayoutKind::FocusFilmstrip:
      return names_source(session, session.focus) ? session.focus : first;
    case core::LayoutKind::FollowActive:
      // The order is activeSource, focus, first source. With sources 2 and 5, activeSource 7 and
      // focus 5, the 7 is skipped and 5 is the main one.
      if (names_source(session, session.activeSource)) return session.activeSource;
      if (names_source(session, session.focus)) return session.focus;
      return first;
    default:
      // Other layouts have no main source, which drop_source answers with a plain swap.
      return std::nullopt;
  }
}

}  // namespace

std::expected<void, CommandError> require_shared_session(AppState& state) {
  switch (read_status(state)) {
    case core::SessionStatus::Live:
    case core::SessionStatus::Paused: return {};
    case core::SessionStatus::Draft: return std::unexpected(CommandError{ErrorCode::NoSession, "Nothing is shared yet: Go Live first"});
    case core::SessionStatus::Idle: break;
  }
  return std::unexpected(CommandError::no_session());
}

void apply_layout(AppState& state, core::LayoutKind kind) {
  // Copied before the session lock is taken, so the settings lock and the session lock are not
  // held together here.
  const core::Settings settings = clone_settings(state);
  std::lock_guard lock(state.session->lock);
  core::switch_session_layout(state.session->value, settings, kind);
}

std::expected<std::optional<std::uint32_t>, CommandError> focus_source_core(const SessionEnv& env,
                                                                            std::optional<std::uint32_t> source,
                                                                            bool toggle) {
  AppState& state = *env.state;
  if (auto ok = require_session(state); !ok) return std::unexpected(ok.error());
  std::optional<std::uint32_t> main;
  {
    std::lock_guard lock(state.session->lock);
    auto& session = state.session->value;
    if (source) {
      // A refused focus leaves through the error return below, before the publish.
      auto focused = core::focus_session_source(session, *source, toggle);
      if (!focused) return std::unexpected(command_error_from(focused.error()));
      main = *focused;
    } else {
      // Without a source the call ends the boost and reports the main source that results.
      core::leave_boost(session);
      main = core::main_source(session);
    }
  }
  emit_session_state(env);
  return main;
}

std::expected<void, CommandError> set_sharing_core(const SessionEnv& env, bool sharing) {
  AppState& state = *env.state;
  if (auto shared = require_shared_session(state); !shared) return shared;
  bool changed = false;
  {
    std::lock_guard lock(state.session->lock);
    auto& session = state.session->value;
    // Checked again because a teardown may have installed an idle session since the first check;
    // writing a status then would bring the ended session back as live or paused.
    if (session.status == core::SessionStatus::Live || session.status == core::SessionStatus::Paused) {
      const auto before = session.status;
      if (sharing) {
        // Set when sharing goes on; a pause leaves it as it was.
        session.hasShared = true;
        session.status = core::SessionStatus::Live;
      } else {
        session.status = core::SessionStatus::Paused;
      }
      // Only the log line depends on this. Pausing a paused session still succeeds and publishes.
      changed = session.status != before;
    }
  }
  if (changed) kSessionLog.info("sharing {}", sharing ? "on" : "off");
  emit_session_state(env);
  return {};
}

std::expected<void, CommandError> set_freeform_rect_core(const SessionEnv& env, std::uint32_t source,
                                                         const core::Rect& rect) {
  AppState& state = *env.state;
  if (auto ok = require_session(state); !ok) return ok;
  const core::Settings settings = clone_settings(state);
  {
    std::lock_guard lock(state.session->lock);
    auto& session = state.session->value;
    // std::fmax prefers the other operand to a NaN, so without this check a NaN x would quietly
    // become 0 in the clamp below, and an infinite one would become the canvas edge.
    if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.w) || !std::isfinite(rect.h)) {
      return std::unexpected(CommandError::invalid_argument("rect must be finite"));
    }
    const float width = static_cast<float>(session.canvasWidth);
    const float height = static_cast<float>(session.canvasHeight);
    const core::Insets insets = core::layout_settings(settings).frameInsets;
    // The insets are scaled by the canvas height against 1080, with the same factor on both axes:
    // an inset of 40 takes 80 pixels on a canvas 2160 high.
    const float s = height / 1080.0f;
    const float left = insets.left * s;
    const float top = insets.top * s;
    // Floored at 0 so that insets larger than the canvas end in the error below and not in a
    // division by zero or by a negative size.
    const float cw = std::fmax(width - (insets.left + insets.right) * s, 0.0f);
    const float ch = std::fmax(height - (insets.top + insets.bottom) * s, 0.0f);
    if (cw == 0.0f || ch == 0.0f) return std::unexpected(CommandError::internal("canvas has no content area"));
    const auto clamp = [](float v, float hi) { return std::fmin(std::fmax(v, 0.0f), hi); };
    // The corners are clamped and the size is taken from them afterwards, so a rect over the edge
    // is cut and not shifted. On a canvas 1920 wide, x 1800 with w 300 ends at 1920 and keeps a
    // width of 120.
    const float x0 = clamp(rect.x, width);
    const float y0 = clamp(rect.y, height);
    const float x1 = clamp(rect.x + rect.w, width);
    const float y1 = clamp(rect.y + rect.h, height);
    // Fractions of the content area, not of the canvas. With 60 pixels of inset on each side of
    // 1920, cw is 1800, and a rect from 60 to 960 becomes x 0 and w 0.5. The clamp is to the whole
    // canvas, so a rect that starts inside the left inset gets a negative x.
    const core::Rect normalised{(x0 - left) / cw, (y0 - top) / ch, (x1 - x0) / cw, (y1 - y0) / ch};
    if (auto set = core::set_session_freeform_rect(session, source, normalised); !set) {
      return std::unexpected(command_error_from(set.error()));
    }
  }
  emit_session_state(env);
  return {};
}

void publish_source_state(const SessionEnv& env, std::uint32_t source) {
  // Copied under the lock and emitted after it; a source that has left publishes nothing.
  std::optional<core::SessionSource> copy;
  {
    std::lock_guard lock(env.state->session->lock);
    if (const auto* found = core::find_session_source(env.state->session->value, source)) copy = *found;
  }
  if (copy && env.events != nullptr) (void)emit_source_state(*env.events, *copy);
}

std::expected<void, CommandError> reorder_sources(const SessionEnv& env, std::span<const std::uint32_t> order) {
  AppState& state = *env.state;
  if (auto ok = require_session(state); !ok) return ok;
  {
    std::lock_guard lock(state.session->lock);
    // The order is accepted or refused by the core; a refusal is returned without publishing.
    if (auto done = core::reorder_session_sources(state.session->value, order); !done) {
      return std::unexpected(command_error_from(done.error()));
    }
  }
  emit_session_state(env);
  return {};
}

std::expected<std::optional<DropOutcome>, CommandError> drop_source(const SessionEnv& env, std::uint32_t source,
                                                                    std::uint32_t target) {
  AppState& state = *env.state;
  if (auto ok = require_session(state); !ok) return std::unexpected(ok.error());
  std::optional<DropOutcome> outcome;
  core::LayoutKind layout;
  {
    std::lock_guard lock(state.session->lock);
    auto& session = state.session->value;
    // Both ids are checked before the early return, so an unknown id fails even when dropped on
    // itself. index_of relies on this too: for an absent id it would give the position past the
    // end.
    for (const auto id : {source, target}) {
      if (!core::has_session_source(session, id)) {
        return std::unexpected(command_error_from(core::SessionError::unknown_source(id)));
      }
    }
    // A drop during a boost, or onto itself, is no error: the outcome is empty and nothing is
    // changed or published.
    if (session.boost || source == target) return std::optional<DropOutcome>{};
    std::vector<std::uint32_t> ids;
    for (const auto& s : session.sources) ids.push_back(s.id);
    const auto index_of = [&ids](std::uint32_t id) {
      return static_cast<std::size_t>(std::find(ids.begin(), ids.end(), id) - ids.begin());
    };
    const auto main = drop_main_source(session);
    std::optional<std::uint32_t> new_main = main;
    if (!main) {
      std::swap(ids[index_of(source)], ids[index_of(target)]);
      outcome = DropOutcome::Swap;
    } else if (*main == source || *main == target) {
      std::swap(ids[index_of(source)], ids[index_of(target)]);
      // Whichever of the two was not the main one becomes it. With sources 1, 2, 3 and main 1,
      // dropping 3 on 1 and dropping 1 on 3 both give 3, 2, 1 with main 3.
      new_main = *main == target ? source : target;
      outcome = DropOutcome::Promote;
    } else {
      // The target's position is read before the erase, so the source ends exactly where the
      // target stood. With 1, 2, 3, 4 and main 1, dropping 2 on 4 gives 1, 3, 4, 2, and dropping 4
      // on 2 gives 1, 4, 2, 3.
      const auto at = index_of(target);
      ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(index_of(source)));
      ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(at), source);
      outcome = DropOutcome::Move;
    }
    (void)core::reorder_session_sources(session, ids);
    if (session.layout == core::LayoutKind::FocusFilmstrip) {
      session.focus = new_main;
    } else if (session.layout == core::LayoutKind::FollowActive) {
      // Both are set because drop_main_source reads activeSource first and falls back to focus;
      // they should name the same source.
      session.activeSource = new_main;
      session.focus = new_main;
    }
    // Kept for the usage check, which runs after the lock is released.
    layout = session.layout;
  }
  if (outcome == DropOutcome::Promote && layout == core::LayoutKind::FollowActive && env.track_usage_event) {
    env.track_usage_event(analytics::feature_used(analytics::FeatureName::FollowDrop));
  }
  emit_session_state(env);
  return outcome;
}

std::expected<void, CommandError> set_layout(const SessionEnv& env, core::LayoutKind layout) {
  if (auto ok = require_session(*env.state); !ok) return ok;
  apply_layout(*env.state, layout);
  emit_session_state(env);
  return {};
}

std::expected<void, CommandError> set_focus(const SessionEnv& env, std::optional<std::uint32_t> source) {
  AppState& state = *env.state;
  if (auto ok = require_session(state); !ok) return ok;
  {
    std::lock_guard lock(state.session->lock);
    auto& session = state.session->value;
    if (source) {
      // Checked before the boost is ended, so a wrong id leaves the arrangement untouched.
      if (!core::has_session_source(session, *source)) {
        return std::unexpected(command_error_from(core::SessionError::unknown_source(*source)));
      }
      core::leave_boost(session);
      session.focus = source;
    } else {
      core::leave_boost(session);
      // This layout needs a main source, so clearing the focus picks the first one; elsewhere the
      // focus simply becomes empty.
      if (session.layout == core::LayoutKind::FocusFilmstrip && !session.sources.empty()) {
        session.focus = session.sources.front().id;
      } else {
        session.focus.reset();
      }
    }
  }
  emit_session_state(env);
  return {};
}

std::expected<std::optional<std::uint32_t>, CommandError> toggle_boost(const SessionEnv& env,
                                                                       std::optional<std::uint32_t> source) {
  AppState& state = *env.state;
  if (auto ok = require_session(state); !ok) return std::unexpected(ok.error());
  std::optional<std::uint32_t> boosted;
  {
    std::lock_guard lock(state.session->lock);
    auto& session = state.session->value;
    if (source) {
      auto result = core::boost_source(session, *source);
      if (!result) return std::unexpected(command_error_from(result.error()));
      boosted = *result;
    } else {
      // No source means end the boost; the reply is then empty.
      core::leave_boost(session);
    }
  }
  emit_session_state(env);
  return boosted;
}

std::expected<void, CommandError> pause_sharing(const SessionEnv& env) {
  kSessionLog.debug("pause command");
  return set_sharing_core(env, false);
}

std::expected<void, CommandError> resume_sharing(const SessionEnv& env) {
  kSessionLog.debug("resume command");
  return set_sharing_core(env, true);
}

std::expected<void, CommandError> set_sharing(const SessionEnv& env, bool sharing) {
  kSessionLog.debug("set_sharing({}) command", sharing);
  return set_sharing_core(env, sharing);
}

// ---- the tool state ----

void sync_tool_state_into_session(AppState& state) {
  // Read before the session lock is taken. It is the current shared state, not the one a caller
  // passed on, so with overlapping changes the session takes the newer one.
  const ToolState tool = current_tool_state();
  std::lock_guard lock(state.session->lock);
  auto& ink = state.session->value.inkTool;
  ink.color = tool.color;
  ink.fading = tool.fading;
  // A tool that is no ink tool leaves the last ink tool in place, while colour and fading are
  // taken over all the same.
  if (auto kind = ink_tool_of(tool.tool)) ink.tool = *kind;
}

void emit_tool_state(const SessionEnv& env, const ToolState& tool) {
  // Comes first so that the session state published below already carries the new ink values.
  sync_tool_state_into_session(*env.state);
  if (env.events != nullptr) (void)env.events->emit("tool_state_changed", tool_state_json(tool));
  // An idle session still takes the ink values but is not published; the tool event goes out
  // either way.
  if (read_status(*env.state) != core::SessionStatus::Idle) emit_session_state(env);
  if (auto wake = tool_state_hooks().wake_highlight_follow) wake();
}

ToolState store_tool_state(const SessionEnv& env, ToolState tool) {
  auto& shared = window_tools_shared();
  bool disarmed = false;
  {
    const std::lock_guard lock(shared.lock);
    shared.tool = tool;
    // Only Move ends an existing arming; another tool keeps it. disarmed is true only when
    // something was armed.
    if (tool.tool == ToolKind::Move || !shared.armed) {
      disarmed = shared.armed.has_value();
      shared.armed.reset();
    }
  }
  if (auto push = tool_state_hooks().push_tool_state_to_main_thread) push();
  emit_tool_state(env, tool);
  if (disarmed) {
    std::optional<std::uint64_t> armed;
    {
      // Read again because the lock was released in between: a window armed meanwhile is reported
      // as armed, not overwritten by an outdated empty value.
      const std::lock_guard lock(shared.lock);
      armed = shared.armed;
    }
    notify_window_tools({WindowToolsMessage::Kind::Armed, armed});
  }
  return tool;
}

void apply_ink_tool(const SessionEnv& env, const core::InkToolState& ink) {
  {
    std::lock_guard lock(env.state->session->lock);
    env.state->session->value.inkTool = ink;
  }
  // An ink tool carries no blur style, so the current one is put into the new state.
  const core::BlurStyle style = current_tool_state().blurStyle;
  (void)store_tool_state(env, ToolState{tool_kind_of(ink.tool), ink.color, ink.fading, style});
}

}  // namespace brelvano::app
