/*
 * Keeps the process-wide drawing-tool choice and the notification hooks, and turns tool choices
 * into JSON and back. The choice and the list of tool windows sit behind one lock, the hooks
 * behind another, and the readers here hand out copies, so callers work on a snapshot with no lock
 * held. JSON names come from arrays indexed by enum value, which ties the order of those arrays to
 * the order of the enums.
 */
#include "runtime/session/tool_state.hpp"

#include "brelvano/app/command_args.hpp"
#include "brelvano/app/session_state.hpp"

namespace brelvano::app {
namespace {

using core::Json;
using core::JsonReadResult;
using core::RecordReader;
using MP = core::MemberPresence;

std::mutex& hooks_mutex() {
  static std::mutex m;
  return m;
}
ToolStateHooks& hooks_slot() {
  static auto* hooks = new ToolStateHooks;  // lives to the end of the process
  return *hooks;
}

// The returned reader keeps a reference to names, so the array must outlive it; the callers pass
// namespace-scope constants.
template <typename E, std::size_t N>
auto enum_reader(const std::array<std::string_view, N>& names) {
  return [&names](const Json& v) { return read_choice<E>(v, names); };
}

}  // namespace

std::optional<core::InkTool> ink_tool_of(ToolKind kind) noexcept {
  switch (kind) {
    case ToolKind::Pen: return core::InkTool::Pen;
    case ToolKind::Highlighter: return core::InkTool::Highlighter;
    case ToolKind::Arrow: return core::InkTool::Arrow;
    case ToolKind::Laser: return core::InkTool::Laser;
    case ToolKind::Move:
    case ToolKind::Blur: break;
  }
  return std::nullopt;
}

// Relies on ToolKind having Move first and then the ink tools in InkTool's order: Pen is 0 there
// and 1 here, Laser 3 and 4. Reordering either enum breaks this without a compile error.
ToolKind tool_kind_of(core::InkTool tool) noexcept {
  return static_cast<ToolKind>(static_cast<std::uint8_t>(tool) + 1);
}

std::string tool_state_json(const ToolState& state) {
  std::string out = "{\"tool\":";
  write_json_string(out, kToolKindNames[static_cast<std::size_t>(state.tool)]);
  out += ",\"color\":";
  write_json_string(out, core::ink_color_name(state.color));
  out += state.fading ? ",\"fading\":true" : ",\"fading\":false";
  out += ",\"blurStyle\":";
  write_json_string(out, core::blur_style_name(state.blurStyle));
  out += '}';
  return out;
}

// Members that are missing keep the defaults of ToolState, so {"tool":"pen"} reads as a red,
// fading pen with the Blur style.
JsonReadResult<ToolState> read_tool_state(const Json& value) {
  ToolState state;
  RecordReader reader("ToolState");
  reader.member("tool", MP::Defaulted, state.tool, enum_reader<ToolKind>(kToolKindNames))
      .member("color", MP::Defaulted, state.color, enum_reader<core::InkColor>(kInkColorNames))
      .member("fading", MP::Defaulted, state.fading, core::read_bool)
      .member("blurStyle", MP::Defaulted, state.blurStyle, enum_reader<core::BlurStyle>(core::kBlurStyleNames));
  return core::read_record(reader, value, state);
}

// Unlike read_tool_state it has no defaults to fall back on: a missing member is an error.
JsonReadResult<core::InkToolState> read_ink_tool_state(const Json& value) {
  core::InkToolState tool;
  RecordReader reader("InkToolState");
  reader.member("tool", MP::Required, tool.tool, enum_reader<core::InkTool>(kInkToolNames))
      .member("color", MP::Required, tool.color, enum_reader<core::InkColor>(kInkColorNames))
      .member("width", MP::Required, tool.width, core::read_f32)
      .member("fading", MP::Required, tool.fading, core::read_bool);
  return core::read_record(reader, value, tool);
}

WindowToolsShared& window_tools_shared() {
  static auto* shared = new WindowToolsShared;  // lives to the end of the process
  return *shared;
}

// Returns the id by value, since the list may be replaced as soon as the lock is released.
std::optional<std::uint32_t> tool_window_source(std::uint64_t key) {
  auto& shared = window_tools_shared();
  const std::lock_guard lock(shared.lock);
  for (const auto& entry : shared.tool_windows) {
    if (entry.key == key) return entry.source_id;
  }
  return std::nullopt;
}

ToolState current_tool_state() {
  auto& shared = window_tools_shared();
  const std::lock_guard lock(shared.lock);
  return shared.tool;
}

void set_push_tool_state_hook(std::function<void()> push) {
  const std::lock_guard lock(hooks_mutex());
  hooks_slot().push_tool_state_to_main_thread = std::move(push);
}

void set_wake_highlight_follow_hook(std::function<void()> wake) {
  const std::lock_guard lock(hooks_mutex());
  hooks_slot().wake_highlight_follow = std::move(wake);
}

// Hands out a copy, so a caller runs the hooks after hooks_mutex is released, and a hook may
// itself install another without deadlock. Either function may be empty and must be tested before
// the call.
ToolStateHooks tool_state_hooks() {
  const std::lock_guard lock(hooks_mutex());
  return hooks_slot();
}

}  // namespace brelvano::app
