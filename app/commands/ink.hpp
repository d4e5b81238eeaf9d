#pragma once
// Ink from Studio: strokes begun, extended and ended on the preview, and the undo and clear
// that the hot keys, the floating remote and the window tools share with Studio.
#include <cstdint>
#include <expected>
#include <span>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/command_call.hpp"
#include "brelvano/app/command_context.hpp"
#include "brelvano/app/event_hub.hpp"
#include "brelvano/app/shell.hpp"
#include "brelvano/core/ink.hpp"

namespace brelvano::app {

// Removes the newest stroke that is not a laser stroke, then sends "ink_command" {"op":"undo"}
// (with the stroke's id when one went) and a Redraw to the window tools. "noSession" while idle.
std::expected<void, CommandError> undo_ink(AppState& state, EventHub& events);
std::expected<void, CommandError> undo_ink(const AppHandle& app);

// Removes every stroke of every scope, open and persistent ones too, then sends "ink_command"
// {"op":"clear"} and a Redraw. "noSession" while idle.
std::expected<void, CommandError> clear_all_ink(AppState& state, EventHub& events);
std::expected<void, CommandError> clear_all_ink(const AppHandle& app);

namespace commands {

// The handler rows of this file's commands.
std::span<const CommandHandler> ink_handlers();

// `point` is x and y as fractions of the canvas, pressure 0..1 and t in milliseconds since
// the stroke began. `persistent` is read but not used: the session's ink tool decides.
CommandReply ink_begin(CommandContext& ctx, const core::InkPoint& point, bool persistent);
CommandReply ink_points(CommandContext& ctx, std::uint32_t stroke, std::span<const core::InkPoint> points);
CommandReply ink_end(CommandContext& ctx, std::uint32_t stroke);
CommandReply undo_ink(CommandContext& ctx);
CommandReply clear_ink(CommandContext& ctx);

}  // namespace commands
}  // namespace brelvano::app
