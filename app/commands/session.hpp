#pragma once
// Bodies of the session, source, layout, ink, tool and blur commands.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brelvano/app/command_context.hpp"
#include "brelvano/app/session_state.hpp"

namespace brelvano::app::commands {

struct StartSessionRequest {
  std::vector<std::uint64_t> windows;
  bool present = true;
  std::optional<std::string> layout;  // a LayoutKind value, none when absent or null
  std::vector<std::uint64_t> hidden;
};

// The preview chrome record, read member by member by the dispatcher; members it does not
// know are ignored, each known one appears at most once.
struct PreviewChrome {
  nlohmann::json members = nlohmann::json::object();
};

CommandReply start_session(CommandContext& ctx, const StartSessionRequest& request);
CommandReply add_source(CommandContext& ctx, std::uint64_t window, bool hidden);
CommandReply remove_source(CommandContext& ctx, std::uint32_t source);
CommandReply stop_session(CommandContext& ctx);
CommandReply open_presenter(CommandContext& ctx, std::optional<bool> live);
std::expected<SessionState, CommandError> refresh_session_placements(CommandContext& ctx);
CommandReply reorder_sources(CommandContext& ctx, const std::vector<std::uint32_t>& order);
CommandReply drop_source(CommandContext& ctx, std::uint32_t source, std::uint32_t target);
CommandReply set_layout(CommandContext& ctx, const std::string& layout);
CommandReply set_focus(CommandContext& ctx, std::optional<std::uint32_t> source);
CommandReply toggle_boost(CommandContext& ctx, std::optional<std::uint32_t> source);
CommandReply focus_source(CommandContext& ctx, std::optional<std::uint32_t> source, bool toggle);
CommandReply set_freeform_rect(CommandContext& ctx, std::uint32_t source, const nlohmann::json& rect);
CommandReply set_sharing(CommandContext& ctx, bool sharing);
CommandReply pause(CommandContext& ctx);
CommandReply resume(CommandContext& ctx);
CommandReply set_preview_placement(CommandContext& ctx, const nlohmann::json& placement);
CommandReply set_preview_chrome(CommandContext& ctx, const PreviewChrome& chrome);

CommandReply set_ink_tool(CommandContext& ctx, const nlohmann::json& tool);
CommandReply get_tool_state(CommandContext& ctx);
CommandReply set_tool_state(CommandContext& ctx, const nlohmann::json& state);
CommandReply undo_ink(CommandContext& ctx);
CommandReply clear_ink(CommandContext& ctx);
CommandReply ink_begin(CommandContext& ctx, const nlohmann::json& point, bool persistent);
CommandReply ink_points(CommandContext& ctx, std::uint32_t stroke, const nlohmann::json& points);
CommandReply ink_end(CommandContext& ctx, std::uint32_t stroke);
CommandReply add_blur_region(CommandContext& ctx, std::uint32_t source, const nlohmann::json& rect,
                             std::optional<std::string> style);
CommandReply add_blur_region_at(CommandContext& ctx, const nlohmann::json& rect, std::optional<std::string> style);
CommandReply update_blur_region(CommandContext& ctx, std::uint32_t region, const nlohmann::json& rect,
                                std::optional<std::string> style);
CommandReply remove_blur_region(CommandContext& ctx, std::uint32_t region);
CommandReply set_source_blur(CommandContext& ctx, std::uint32_t source, std::optional<std::string> style);

}  // namespace brelvano::app::commands
