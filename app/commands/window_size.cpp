// Bodies that answer "notImplemented" until their part of the program is built.
#include "commands/window_size.hpp"
#include "commands/system.hpp"

namespace brelvano::app::commands {

CommandReply fit_window_to_cell(CommandContext& ctx, std::uint32_t /*source*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply fit_window_sharp(CommandContext& ctx, std::uint32_t /*source*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply restore_window_size(CommandContext& ctx, std::uint32_t /*source*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply fit_all_windows(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply restore_all_windows(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply bring_window_to_front(CommandContext& ctx, std::uint32_t /*source*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply get_window_size_state(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply get_accessibility_permission(CommandContext& ctx) {
  // Windows are moved through the window manager, which needs no trust grant on X11.
  (void)ctx;
  return std::string("\"granted\"");
}

CommandReply request_accessibility_permission(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply open_accessibility_settings(CommandContext& ctx) {
  (void)ctx;
  return open_system_settings_pane("Accessibility");
}

}  // namespace brelvano::app::commands
