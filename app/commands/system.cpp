// Bodies that answer "notImplemented" until their part of the program is built.
#include "commands/system.hpp"
#include "brelvano/app/event_hub.hpp"

namespace brelvano::app::commands {

CommandReply get_app_info(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply complete_onboarding(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply get_permission_state(CommandContext& ctx) {
  // X11 has no Screen Recording permission: capture never needs one.
  (void)ctx;
  return std::string("\"notRequired\"");
}

CommandReply request_permission(CommandContext& ctx) {
  (void)ctx.host.events().emit("permission_state_changed", "{\"state\":\"notRequired\"}");
  return std::string("\"notRequired\"");
}

CommandReply open_screen_recording_settings(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply get_settings(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply set_settings(CommandContext& ctx, const nlohmann::json& /*settings*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply set_app_hidden(CommandContext& ctx, const std::string& /*app_id*/, bool /*hidden*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply set_window_hidden(CommandContext& ctx, std::uint64_t /*window*/, bool /*hidden*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply reset_app_visibility(CommandContext& ctx, const std::string& /*app_id*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply list_work_apps(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply list_themes(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply import_theme_image(CommandContext& ctx, ThemeImageKind /*kind*/, std::string /*bytes*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply get_theme_image_preview(CommandContext& ctx, const std::string& /*file*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply get_capture_state(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply allow_screenshots(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply hide_again(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply restart_app(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply open_external(CommandContext& ctx, const std::string& /*url*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

}  // namespace brelvano::app::commands
