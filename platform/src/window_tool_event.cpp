/*
 * Turns toolbar slots into actions and renders tools, colours, actions and events as short text
 * for logs. A slot's raw value is range-checked before it is cast to an enum, so callers get no
 * action rather than an invalid one. The text forms nest: an event wraps its action, which wraps
 * the tool or colour name.
 */
#include "brelvano/platform/window_tool_event.hpp"

#include <fmt/format.h>

namespace brelvano::platform {

// The return after the switch covers a value cast from outside the enum. Having no default label
// lets compilers that check enum switches point out a missing case.
const char* tool_kind_debug_name(ToolKind tool) noexcept {
  switch (tool) {
    case ToolKind::Move: return "Move";
    case ToolKind::Pen: return "Pen";
    case ToolKind::Highlighter: return "Highlighter";
    case ToolKind::Arrow: return "Arrow";
    case ToolKind::Laser: return "Laser";
    case ToolKind::Blur: return "Blur";
  }
  return "Move";
}

const char* ink_color_debug_name(core::InkColor color) noexcept {
  switch (color) {
    case core::InkColor::Red: return "Red";
    case core::InkColor::Orange: return "Orange";
    case core::InkColor::Yellow: return "Yellow";
    case core::InkColor::Green: return "Green";
    case core::InkColor::Blue: return "Blue";
    case core::InkColor::White: return "White";
  }
  return "Red";
}

std::optional<ToolbarAction> toolbar_action_of(const WindowToolbarSlot& slot) noexcept {
  using Kind = ToolbarAction::Kind;
  switch (slot.kind) {
    case ToolbarSlotKind::Tool:
      // Blur is taken as the highest tool value, so a tool numbered after it would be rejected
      // until this bound is moved.
      if (slot.value > static_cast<std::uint8_t>(ToolKind::Blur)) return std::nullopt;
      return ToolbarAction::pick(static_cast<ToolKind>(slot.value));
    case ToolbarSlotKind::Color:
      if (slot.value >= core::kInkColorCount) return std::nullopt;
      return ToolbarAction::of_color(static_cast<core::InkColor>(slot.value));
    case ToolbarSlotKind::FadingSwitch: return ToolbarAction::of_kind(Kind::ToggleFading);
    case ToolbarSlotKind::BlurStyleSwitch: return ToolbarAction::of_kind(Kind::ToggleBlurStyle);
    case ToolbarSlotKind::Undo: return ToolbarAction::of_kind(Kind::Undo);
    case ToolbarSlotKind::Clear: return ToolbarAction::of_kind(Kind::Clear);
    case ToolbarSlotKind::Separator: return std::nullopt;
  }
  return std::nullopt;
}

std::string debug_form(const ToolbarAction& action) {
  using Kind = ToolbarAction::Kind;
  switch (action.kind) {
    case Kind::Pick: return fmt::format("Pick({})", tool_kind_debug_name(action.tool));
    case Kind::Color: return fmt::format("Color({})", ink_color_debug_name(action.color));
    case Kind::ToggleFading: return "ToggleFading";
    case Kind::ToggleBlurStyle: return "ToggleBlurStyle";
    case Kind::Undo: return "Undo";
    case Kind::Clear: return "Clear";
  }
  return "Undo";
}

// Picking the pen reads "Toolbar(Pick(Pen))". Any kind other than Toolbar is printed from the
// layer member.
std::string debug_form(const WindowToolEvent& event) {
  if (event.kind == WindowToolEvent::Kind::Toolbar) return fmt::format("Toolbar({})", debug_form(event.toolbar));
  return fmt::format("Layer({})", debug_form(event.layer));
}

}  // namespace brelvano::platform
