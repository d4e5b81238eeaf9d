#pragma once

// What the window-tools panels hand to the one window-tool handler: a layer's event or a
// toolbar button, each with the shared window's id.

#include <cstdint>
#include <string>

#include "brelvano/core/ink.hpp"
#include "brelvano/platform/window_toolbar.hpp"
#include "brelvano/platform/window_tools_types.hpp"

namespace brelvano::platform {

// A toolbar button.
struct ToolbarAction {
  enum class Kind : std::uint8_t { Pick, Color, ToggleFading, ToggleBlurStyle, Undo, Clear };
  Kind kind = Kind::Undo;
  ToolKind tool = ToolKind::Move;            // Pick
  core::InkColor color = core::InkColor::Red;  // Color
  bool operator==(const ToolbarAction&) const = default;

  static ToolbarAction pick(ToolKind t) { return {Kind::Pick, t, core::InkColor::Red}; }
  static ToolbarAction of_color(core::InkColor c) { return {Kind::Color, ToolKind::Move, c}; }
  static ToolbarAction of_kind(Kind k) { return {k, ToolKind::Move, core::InkColor::Red}; }
};

struct WindowToolEvent {
  enum class Kind : std::uint8_t { Layer, Toolbar };
  Kind kind = Kind::Layer;
  LayerEvent layer;       // Layer
  ToolbarAction toolbar;  // Toolbar
  bool operator==(const WindowToolEvent&) const = default;

  static WindowToolEvent of_layer(LayerEvent event) { return {Kind::Layer, std::move(event), {}}; }
  static WindowToolEvent of_toolbar(ToolbarAction action) { return {Kind::Toolbar, {}, action}; }
};

// The button a toolbar slot stands for; none for a separator.
std::optional<ToolbarAction> toolbar_action_of(const WindowToolbarSlot& slot) noexcept;

// "Move" … "Blur", "Red" … "White": the variant names of the debug forms.
const char* tool_kind_debug_name(ToolKind tool) noexcept;
const char* ink_color_debug_name(core::InkColor color) noexcept;
// "Pick(Pen)", "Color(Red)", "ToggleFading", …
std::string debug_form(const ToolbarAction& action);
// "Layer(…)" or "Toolbar(…)".
std::string debug_form(const WindowToolEvent& event);

}  // namespace brelvano::platform
