// Bodies of this area's commands, then their table (session.cpp's head shows a row's
// shape). Bodies that are not built yet answer "notImplemented".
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

// ---- The handler table (see session.cpp's head for the shape of a row)

namespace {
// The event record; its kinds are the usage tracker's to read.
core::JsonReadResult<core::Json> read_client_event(const core::Json& value) {
  if (!value.is_object()) return std::unexpected(core::json_type_error(value, "struct ClientEvent"));
  return value;
}

constexpr CommandHandler kHandlers[] = {
    {CommandId::get_call_state,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return get_call_state(ctx); });
     }},
    {CommandId::get_usage_stats,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return get_usage_stats(ctx); });
     }},
    {CommandId::set_usage_stats,
     [](CommandCall& call) {
       call.need_state();
       const auto enabled = call.arg<bool>("enabled");
       call.answer([&](CommandContext& ctx) { return set_usage_stats(ctx, enabled); });
     }},
    {CommandId::reset_usage_stats_id,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return reset_usage_stats_id(ctx); });
     }},
    {CommandId::track_event,
     [](CommandCall& call) {
       call.need_state();
       const auto event = call.record<core::Json>("event", read_client_event);
       call.answer([&](CommandContext& ctx) { return track_event(ctx, event); });
     }},
    {CommandId::check_for_updates,
     [](CommandCall& call) {
       call.need_state();
       const auto launch = call.arg<std::optional<bool>>("launch");
       call.answer([&](CommandContext& ctx) { return check_for_updates(ctx, launch); });
     }},
    {CommandId::install_update,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return install_update(ctx); });
     }},
};
}  // namespace

std::span<const CommandHandler> usage_stats_handlers() { return kHandlers; }

}  // namespace brelvano::app::commands
