// Bodies of this area's commands, then their table (session.cpp's head shows a row's
// shape). Bodies that are not built yet answer "notImplemented".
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

// ---- The handler table (see session.cpp's head for the shape of a row)

namespace {
constexpr CommandHandler kHandlers[] = {
    {CommandId::fit_window_to_cell,
     [](CommandCall& call) {
       call.need_state();
       const auto source = call.arg<std::uint32_t>("source");
       call.answer([&](CommandContext& ctx) { return fit_window_to_cell(ctx, source); });
     }},
    {CommandId::fit_window_sharp,
     [](CommandCall& call) {
       call.need_state();
       const auto source = call.arg<std::uint32_t>("source");
       call.answer([&](CommandContext& ctx) { return fit_window_sharp(ctx, source); });
     }},
    {CommandId::restore_window_size,
     [](CommandCall& call) {
       call.need_state();
       const auto source = call.arg<std::uint32_t>("source");
       call.answer([&](CommandContext& ctx) { return restore_window_size(ctx, source); });
     }},
    {CommandId::fit_all_windows,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return fit_all_windows(ctx); });
     }},
    {CommandId::restore_all_windows,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return restore_all_windows(ctx); });
     }},
    {CommandId::bring_window_to_front,
     [](CommandCall& call) {
       call.need_state();
       const auto source = call.arg<std::uint32_t>("source");
       call.answer([&](CommandContext& ctx) { return bring_window_to_front(ctx, source); });
     }},
    {CommandId::get_window_size_state,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return get_window_size_state(ctx); });
     }},
    {CommandId::get_accessibility_permission,
     [](CommandCall& call) {
       call.answer([&](CommandContext& ctx) { return get_accessibility_permission(ctx); });
     }},
    {CommandId::request_accessibility_permission,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return request_accessibility_permission(ctx); });
     }},
    {CommandId::open_accessibility_settings,
     [](CommandCall& call) {
       call.answer([&](CommandContext& ctx) { return open_accessibility_settings(ctx); });
     }},
};
}  // namespace

std::span<const CommandHandler> window_size_handlers() { return kHandlers; }

}  // namespace brelvano::app::commands
