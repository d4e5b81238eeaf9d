// Bodies that answer "notImplemented" until their part of the program is built.
#include "commands/library.hpp"
#include "brelvano/app/app_state.hpp"

namespace brelvano::app::commands {

CommandReply unsubscribe_thumbnails(CommandContext& ctx) {
  // Only a real change raises the generation, so repeated calls wake the worker once.
  if (!ctx.state) return std::unexpected(CommandError::internal("state not ready"));
  auto& subscription = *ctx.state->thumbnail_subscription;
  std::lock_guard lock(subscription.lock);
  if (!subscription.value.windows.empty()) {
    subscription.value.windows.clear();
    ++subscription.value.generation;
  }
  return std::string("null");
}

CommandReply list_combos(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply save_combo(CommandContext& ctx, const std::string& /*name*/, std::optional<std::string> /*id*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply start_combo(CommandContext& ctx, const std::string& /*id*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply delete_combo(CommandContext& ctx, const std::string& /*id*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply rename_combo(CommandContext& ctx, const std::string& /*id*/, const std::string& /*name*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply reorder_combos(CommandContext& ctx, const std::vector<std::string>& /*order*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply set_combo_hotkey(CommandContext& ctx, const std::string& /*id*/, std::optional<std::string> /*hotkey*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply get_combo_availability(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply open_app(CommandContext& ctx, const nlohmann::json& /*app*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

}  // namespace brelvano::app::commands
