// Bodies that answer "notImplemented" until their part of the program is built.
#include "commands/usage_stats.hpp"

namespace brelvano::app::commands {

CommandReply get_call_state(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply get_usage_stats(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply set_usage_stats(CommandContext& ctx, bool /*enabled*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply reset_usage_stats_id(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply track_event(CommandContext& ctx, const nlohmann::json& /*event*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply check_for_updates(CommandContext& ctx, std::optional<bool> /*launch*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply install_update(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

}  // namespace brelvano::app::commands
