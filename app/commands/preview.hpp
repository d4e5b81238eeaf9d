#pragma once
// Studio's native preview: where the page's preview element is, and the marks drawn over it.
// Neither command needs a session; both only store what they receive.
#include <span>

#include "brelvano/app/command_call.hpp"
#include "brelvano/app/command_context.hpp"
#include "brelvano/core/json_fwd.hpp"
#include "brelvano/core/preview_geometry.hpp"

namespace brelvano::app::commands {

// The handler rows of this file's commands.
std::span<const CommandHandler> preview_handlers();

// Stores the placement and counts it, asks the main thread to move the native view, and
// replies whether a native preview exists. A dpr outside (0, 16] is refused.
CommandReply set_preview_placement(CommandContext& ctx, const core::PreviewPlacement& placement);
// Stores the chrome, sanitised, in place of the previous one. Replies null.
CommandReply set_preview_chrome(CommandContext& ctx, const core::PreviewChrome& chrome);

// The chrome record as Studio sends it: every member may be absent; ids and records that may
// be none accept null, booleans and lists do not.
core::JsonReadResult<core::PreviewChrome> read_preview_chrome(const core::Json& value);

}  // namespace brelvano::app::commands
