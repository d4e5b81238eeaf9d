#pragma once
// The records Studio's commands carry as arguments, each with its reader on core's
// RecordReader (object and array forms, member errors in core's words).
//
// StartSessionRequest: an object, or an array of one to four elements (windows, layout,
// present, hidden) whose missing trailing elements take their defaults.
#include <cstdint>
#include <optional>
#include <vector>

#include "brelvano/core/ink.hpp"
#include "brelvano/core/json.hpp"
#include "brelvano/core/json_read.hpp"
#include "brelvano/core/layout_types.hpp"
#include "brelvano/core/preview_geometry.hpp"
#include "brelvano/core/session.hpp"
#include "brelvano/core/template_json.hpp"
#include "runtime/session/tool_state.hpp"

namespace brelvano::app::commands {

struct StartSessionRequest {
  std::vector<std::uint64_t> windows;
  bool present = true;
  std::optional<core::LayoutKind> layout;  // none when absent or null
  std::vector<std::uint64_t> hidden;
};

// The tool state's records belong to the tool state itself.
using app::read_ink_tool_state;
using app::read_tool_state;
using app::ToolKind;
using app::ToolState;

core::JsonReadResult<StartSessionRequest> read_start_session_request(const core::Json& value);
core::JsonReadResult<core::PreviewPlacement> read_preview_placement(const core::Json& value);
core::JsonReadResult<core::InkPoint> read_ink_point(const core::Json& value);

}  // namespace brelvano::app::commands
