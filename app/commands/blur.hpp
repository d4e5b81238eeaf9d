#pragma once
// Blur regions on a source's window and the whole-window blur, from Studio's Blur mode, the
// floating remote and the highlight tab.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/command_call.hpp"
#include "brelvano/app/command_context.hpp"
#include "brelvano/app/shell.hpp"
#include "brelvano/core/layout_types.hpp"
#include "brelvano/core/session.hpp"

namespace brelvano::app {

// Sets the source's whole-window blur to `style`, or clears it for none, then publishes the
// session. "noSession" while idle, "notFound" for a source id that names none.
std::expected<void, CommandError> set_source_blur_core(AppState& state, std::uint32_t source,
                                                       std::optional<core::BlurStyle> style,
                                                       const std::function<void()>& publish);
std::expected<void, CommandError> set_source_blur_core(const AppHandle& app, AppState& state, std::uint32_t source,
                                                       std::optional<core::BlurStyle> style);

namespace commands {

// The handler rows of this file's commands.
std::span<const CommandHandler> blur_handlers();

// `rect` in fractions of the source window; no style means "blur". Replies the region id.
CommandReply add_blur_region(CommandContext& ctx, std::uint32_t source, const core::Rect& rect,
                             std::optional<core::BlurStyle> style);
// `rect` in fractions of the canvas; replies null when no source lies under its centre.
CommandReply add_blur_region_at(CommandContext& ctx, const core::Rect& rect, std::optional<core::BlurStyle> style);
// No style keeps the region's own.
CommandReply update_blur_region(CommandContext& ctx, std::uint32_t region, const core::Rect& rect,
                                std::optional<core::BlurStyle> style);
CommandReply remove_blur_region(CommandContext& ctx, std::uint32_t region);
CommandReply set_source_blur(CommandContext& ctx, std::uint32_t source, std::optional<core::BlurStyle> style);

}  // namespace commands
}  // namespace brelvano::app
