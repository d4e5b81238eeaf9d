/*
 * Declares the functions the handler rows call once the arguments have been read into typed
 * values. They take the command context first and answer with JSON text or a CommandError, except
 * refresh_session_placements, which returns the state itself for get_session_state to write out.
 */
#pragma once
// Bodies of the session, source, layout, ink, tool and blur commands.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brelvano/app/command_call.hpp"
#include "brelvano/app/command_context.hpp"
#include "brelvano/app/session_state.hpp"
#include "commands/records.hpp"

namespace brelvano::app::commands {

// The handler rows of this file's commands.
std::span<const CommandHandler> session_handlers();

// Replies with the whole session state, as open_presenter and get_session_state do. Ids in hidden
// are matched against those in windows.
CommandReply start_session(CommandContext& ctx, const StartSessionRequest& request);
// Replies with the new source alone, not the session. A hidden window starts with the tool state's
// current blur style.
CommandReply add_source(CommandContext& ctx, std::uint64_t window, bool hidden);
CommandReply remove_source(CommandContext& ctx, std::uint32_t source);
CommandReply stop_session(CommandContext& ctx);
// No value for live counts as false.
CommandReply open_presenter(CommandContext& ctx, std::optional<bool> live);
// Prefers the refresh step installed by the host, then the shared state, and without either gives
// an idle state.
std::expected<SessionState, CommandError> refresh_session_placements(CommandContext& ctx);
CommandReply get_session_state(CommandContext& ctx);
CommandReply reorder_sources(CommandContext& ctx, const std::vector<std::uint32_t>& order);
// Replies "swap", "move" or "promote" as a JSON string, or null when the drop had no outcome.
CommandReply drop_source(CommandContext& ctx, std::uint32_t source, std::uint32_t target);
CommandReply set_layout(CommandContext& ctx, core::LayoutKind layout);
CommandReply set_focus(CommandContext& ctx, std::optional<std::uint32_t> source);
CommandReply toggle_boost(CommandContext& ctx, std::optional<std::uint32_t> source);
// Replies with a source id as a bare number, or null for none; toggle_boost answers in the same
// form.
CommandReply focus_source(CommandContext& ctx, std::optional<std::uint32_t> source, bool toggle);
CommandReply set_freeform_rect(CommandContext& ctx, std::uint32_t source, const core::Rect& rect);
CommandReply set_sharing(CommandContext& ctx, bool sharing);
CommandReply pause(CommandContext& ctx);
CommandReply resume(CommandContext& ctx);
CommandReply set_preview_placement(CommandContext& ctx, const core::PreviewPlacement& placement);
CommandReply set_preview_chrome(CommandContext& ctx, const PreviewChrome& chrome);

CommandReply set_ink_tool(CommandContext& ctx, const core::InkToolState& tool);
CommandReply get_tool_state(CommandContext& ctx);
// Replies with the state as stored, which callers should use in place of the one they sent.
CommandReply set_tool_state(CommandContext& ctx, const ToolState& state);
CommandReply undo_ink(CommandContext& ctx);
CommandReply clear_ink(CommandContext& ctx);
CommandReply ink_begin(CommandContext& ctx, const core::InkPoint& point, bool persistent);
CommandReply ink_points(CommandContext& ctx, std::uint32_t stroke, const std::vector<core::InkPoint>& points);
CommandReply ink_end(CommandContext& ctx, std::uint32_t stroke);
CommandReply add_blur_region(CommandContext& ctx, std::uint32_t source, const core::Rect& rect,
                             std::optional<core::BlurStyle> style);
CommandReply add_blur_region_at(CommandContext& ctx, const core::Rect& rect, std::optional<core::BlurStyle> style);
CommandReply update_blur_region(CommandContext& ctx, std::uint32_t region, const core::Rect& rect,
                                std::optional<core::BlurStyle> style);
CommandReply remove_blur_region(CommandContext& ctx, std::uint32_t region);
CommandReply set_source_blur(CommandContext& ctx, std::uint32_t source, std::optional<core::BlurStyle> style);

}  // namespace brelvano::app::commands
