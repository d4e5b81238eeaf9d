/*
 * Joins the library's command table to bodies that are spread over several source files. A row
 * decodes the JSON arguments and calls one of these functions with plain values; the function
 * answers with JSON text or a CommandError. Changing a signature here means changing its row as
 * well.
 */
#pragma once
// Bodies of the window library, thumbnail and combo commands.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brelvano/app/command_call.hpp"
#include "brelvano/app/command_context.hpp"
#include "brelvano/core/template.hpp"
#include "brelvano/core/template_json.hpp"

namespace brelvano::app::commands {

// The handler rows of this file's commands.
std::span<const CommandHandler> library_handlers();

CommandReply list_windows(CommandContext& ctx, bool include_test_patterns);
CommandReply get_app_icon(CommandContext& ctx, std::uint64_t window);
CommandReply subscribe_thumbnails(CommandContext& ctx, const std::vector<std::uint64_t>& windows,
                                  bool include_hidden);
CommandReply unsubscribe_thumbnails(CommandContext& ctx);
CommandReply list_combos(CommandContext& ctx);
// An empty `id` reaches the body as it is; the row puts no default in its place.
CommandReply save_combo(CommandContext& ctx, const std::string& name, std::optional<std::string> id);
CommandReply start_combo(CommandContext& ctx, const std::string& id);
CommandReply delete_combo(CommandContext& ctx, const std::string& id);
CommandReply rename_combo(CommandContext& ctx, const std::string& id, const std::string& name);
CommandReply reorder_combos(CommandContext& ctx, const std::vector<std::string>& order);
CommandReply set_combo_hotkey(CommandContext& ctx, const std::string& id, std::optional<std::string> hotkey);
CommandReply get_combo_availability(CommandContext& ctx);
// Refuses an app without a bundleId, or one that no listed window or saved combo names. Waits up
// to 60 seconds for the launch job.
CommandReply open_app(CommandContext& ctx, const core::AppIdentity& app);
// Studio's hot-key recorder started (true) or stopped (false) recording.
CommandReply set_hotkey_recording(CommandContext& ctx, bool recording);

}  // namespace brelvano::app::commands
