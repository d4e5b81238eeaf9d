// Bodies that answer "notImplemented" until their part of the program is built.
#include "commands/session.hpp"
#include "brelvano/app/app_state.hpp"
#include "brelvano/app/emitters.hpp"
#include "brelvano/app/studio_setup.hpp"

namespace brelvano::app::commands {

CommandReply start_session(CommandContext& ctx, const StartSessionRequest& /*request*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply add_source(CommandContext& ctx, std::uint64_t /*window*/, bool /*hidden*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply remove_source(CommandContext& ctx, std::uint32_t /*source*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply stop_session(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply open_presenter(CommandContext& ctx, std::optional<bool> /*live*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

std::expected<SessionState, CommandError> refresh_session_placements(CommandContext& ctx) {
  // The placement refresh belongs to window fitting, which installs it as a publish step;
  // until then the session is copied as it stands.
  const auto& steps = ctx.host.session_steps();
  if (steps.refresh_session_placements) return steps.refresh_session_placements();
  if (ctx.state) {
    std::lock_guard lock(ctx.state->session->lock);
    return snapshot_session_state(ctx.state->session->value);
  }
  return idle_session_state(steps.idle_canvas);
}

CommandReply reorder_sources(CommandContext& ctx, const std::vector<std::uint32_t>& /*order*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply drop_source(CommandContext& ctx, std::uint32_t /*source*/, std::uint32_t /*target*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply set_layout(CommandContext& ctx, const std::string& /*layout*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply set_focus(CommandContext& ctx, std::optional<std::uint32_t> /*source*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply toggle_boost(CommandContext& ctx, std::optional<std::uint32_t> /*source*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply focus_source(CommandContext& ctx, std::optional<std::uint32_t> /*source*/, bool /*toggle*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply set_freeform_rect(CommandContext& ctx, std::uint32_t /*source*/, const nlohmann::json& /*rect*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply set_sharing(CommandContext& ctx, bool /*sharing*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply pause(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply resume(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply set_ink_tool(CommandContext& ctx, const nlohmann::json& /*tool*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply get_tool_state(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply set_tool_state(CommandContext& ctx, const nlohmann::json& /*state*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

}  // namespace brelvano::app::commands
