/*
 * Declares the command bodies and the table that leads to them. A row from system_handlers decodes
 * the arguments and calls one body with the command's context; the body returns either JSON text
 * or a CommandError. Bodies can also be called directly, in which case those that need the shared
 * state check for it themselves.
 */
#pragma once
// Bodies of the application, permission, settings, visibility, theme and capture-state commands.
#include <cstdint>
#include <span>
#include <string>

#include "brelvano/app/command_call.hpp"
#include "brelvano/app/command_context.hpp"
#include "brelvano/core/settings.hpp"
#include "runtime/canvas/theme_image_import.hpp"

namespace brelvano::app::commands {

// The handler rows of this file's commands.
std::span<const CommandHandler> system_handlers();

CommandReply get_app_info(CommandContext& ctx);
CommandReply complete_onboarding(CommandContext& ctx);
CommandReply get_permission_state(CommandContext& ctx);
CommandReply request_permission(CommandContext& ctx);
CommandReply open_screen_recording_settings(CommandContext& ctx);
CommandReply get_settings(CommandContext& ctx);
// On success the reply is the stored record, which can differ from the argument.
CommandReply set_settings(CommandContext& ctx, const core::Settings& settings);
CommandReply set_app_hidden(CommandContext& ctx, const std::string& app_id, bool hidden);
// Replies with the requested flag as a bare JSON boolean.
CommandReply set_window_hidden(CommandContext& ctx, std::uint64_t window, bool hidden);
CommandReply reset_app_visibility(CommandContext& ctx, const std::string& app_id);
CommandReply list_work_apps(CommandContext& ctx);
CommandReply list_themes(CommandContext& ctx);
// Takes the bytes by value so that the caller can move them in.
CommandReply import_theme_image(CommandContext& ctx, ThemeImageKind kind, std::string bytes);
CommandReply get_theme_image_preview(CommandContext& ctx, const std::string& file);
CommandReply get_capture_state(CommandContext& ctx);
CommandReply allow_screenshots(CommandContext& ctx);
CommandReply hide_again(CommandContext& ctx);
CommandReply restart_app(CommandContext& ctx);
CommandReply open_external(CommandContext& ctx, const std::string& url);
// The Screen Recording and Accessibility panes: answered null, nothing started.
CommandReply open_system_settings_pane(std::string_view pane);

}  // namespace brelvano::app::commands
