#pragma once
// The small steps the ink, blur and preview bodies share: the idle check, the settings the
// layout planner and the fade need, the ink clock and the session publish. Each takes and
// releases its own lock; none is ever called with the session lock held.
#include <expected>
#include <functional>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/command_context.hpp"
#include "brelvano/app/shell.hpp"
#include "brelvano/core/layout.hpp"

namespace brelvano::app::commands {

// The answer of a body reached without the program's state (a host that has none).
CommandError missing_state(const CommandContext& ctx);

// "noSession" while the session is idle; a draft counts as a session.
std::expected<void, CommandError> require_session(AppState& state);

// What the planner and the ink fade read of the settings, copied under the read lock.
struct InkSettings {
  core::LayoutSettings layout;
  float fade_delay = 3.0f;  // already made usable (1..10 s)
};
InkSettings ink_settings(AppState& state);

// Seconds since the ink clock's instant (the session's start); 0 while that instant lies
// ahead of now.
double ink_time_now(AppState& state);

// Publishes the session the way this context's host does, with the session's own copy
// standing in for a placement refresh that no part of the program has installed.
std::function<void()> session_publisher(CommandContext& ctx);
std::function<void()> session_publisher(const AppHandle& app, AppState& state);

// The shared state of a running program, or the error its callers answer with.
std::expected<std::shared_ptr<AppState>, CommandError> state_of(const AppHandle& app);

}  // namespace brelvano::app::commands
