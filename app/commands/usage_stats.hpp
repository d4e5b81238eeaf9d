#pragma once
// Bodies of the call-state, usage-statistics and update commands.
// The usage-statistics ones: get_usage_stats, reset_usage_stats_id and track_event run in
// the dispatcher; set_usage_stats runs as a task and holds the settings-save permit.
#include <optional>
#include <span>

#include <nlohmann/json.hpp>

#include "brelvano/app/command_call.hpp"
#include "brelvano/app/command_context.hpp"
#include "runtime/analytics/usage_event.hpp"

namespace brelvano::app::commands {

// The handler rows of this file's commands.
std::span<const CommandHandler> usage_stats_handlers();

CommandReply get_call_state(CommandContext& ctx);
CommandReply get_usage_stats(CommandContext& ctx);
CommandReply set_usage_stats(CommandContext& ctx, bool enabled);
CommandReply reset_usage_stats_id(CommandContext& ctx);
// `event` is the ClientEvent the dispatcher has read (analytics::read_client_event).
CommandReply track_event(CommandContext& ctx, analytics::UsageEvent event);
CommandReply check_for_updates(CommandContext& ctx, std::optional<bool> launch);
CommandReply install_update(CommandContext& ctx);

}  // namespace brelvano::app::commands
