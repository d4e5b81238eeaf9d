/*
 * Declares commands that resize, restore and raise windows and report on the Accessibility grant,
 * with the table that ties them to their command ids. Each returns JSON text or a `CommandError`.
 */
#pragma once
// Bodies of the window fitting, bring-to-front and Accessibility commands.
#include <cstdint>
#include <span>

#include "brelvano/app/command_call.hpp"
#include "brelvano/app/command_context.hpp"

namespace brelvano::app::commands {

// The handler rows of this file's commands.
std::span<const CommandHandler> window_size_handlers();

// `source` is a source id of the session, not a window id.
CommandReply fit_window_to_cell(CommandContext& ctx, std::uint32_t source);
CommandReply fit_window_sharp(CommandContext& ctx, std::uint32_t source);
CommandReply restore_window_size(CommandContext& ctx, std::uint32_t source);
CommandReply fit_all_windows(CommandContext& ctx);
CommandReply restore_all_windows(CommandContext& ctx);
CommandReply bring_window_to_front(CommandContext& ctx, std::uint32_t source);
// Reads stored state without starting a blocking job.
CommandReply get_window_size_state(CommandContext& ctx);
CommandReply get_accessibility_permission(CommandContext& ctx);
CommandReply request_accessibility_permission(CommandContext& ctx);
CommandReply open_accessibility_settings(CommandContext& ctx);

}  // namespace brelvano::app::commands
