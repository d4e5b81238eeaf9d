#pragma once

// The window toolbar's fixed row of buttons: where each slot lies, which slot a click
// lands on, its picture and tooltip, and how the whole row looks for a tool state and a
// state colour. Pure; the panel (window_toolbar_panel.hpp) draws and clicks through it.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "brelvano/core/color.hpp"

namespace brelvano::platform {

enum class ToolbarSlotKind : std::uint8_t {
  Tool = 0,
  Color = 1,
  FadingSwitch = 2,
  BlurStyleSwitch = 3,
  Undo = 4,
  Clear = 5,
  Separator = 6,
};

// One slot in the toolbar's own coordinates (origin top left, y down). `value` is the
// tool code of a Tool slot, the ink colour code of a Color slot, 0 otherwise.
struct WindowToolbarSlot {
  ToolbarSlotKind kind = ToolbarSlotKind::Separator;
  std::uint8_t value = 0;
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  bool operator==(const WindowToolbarSlot&) const = default;
};

inline constexpr std::size_t kToolbarSlotCount = 20;

struct ToolbarLayout {
  std::array<WindowToolbarSlot, kToolbarSlotCount> slots;
  float width = 0.0f;   // 448
  float height = 0.0f;  // 30
};

const ToolbarLayout& layout_toolbar_slots() noexcept;

// The slot a click at (x, y) picks: the first non-separator whose x range, widened by 1
// on each side, holds x, anywhere in the row's height; none outside the row or in the
// gaps by the separators.
std::optional<std::size_t> toolbar_slot_at(float x, float y) noexcept;

// The slot's symbol name (none for colours, the blur switch and separators).
std::optional<std::string_view> toolbar_slot_symbol(const WindowToolbarSlot& slot, bool fading) noexcept;
// Its tooltip (none for separators).
std::optional<std::string_view> toolbar_slot_tooltip(const WindowToolbarSlot& slot, bool fading,
                                                     std::uint8_t blur_style) noexcept;
// The blur switch's text: "Blur" for blur, "Solid" for solid fill.
std::string_view blur_switch_text(std::uint8_t blur_style) noexcept;
// The swatch colour of an ink colour code (opaque).
core::Rgba toolbar_swatch(std::uint8_t ink_color) noexcept;

// The colour readable on `background`: (20, 21, 24) when its relative luminance is above
// 0.45, white otherwise.
core::Rgba readable_foreground(core::Rgba background) noexcept;

// What the toolbar shows: the tool state's codes, whether this window is armed, and the
// window's state colour.
struct ToolbarStyle {
  core::Rgba color{0x8E, 0x8E, 0x93, 255};
  bool fading = true;
  std::uint8_t blur_style = 0;
  std::uint8_t tool = 0;
  std::uint8_t ink_color = 0;
  bool armed = false;
  bool operator==(const ToolbarStyle&) const = default;
};

// How one slot looks under a style.
struct ToolbarSlotLook {
  std::optional<core::Rgba> fill;  // the slot's background
  float border_width = 0.0f;       // the slot's outline (tools) or the colour dot's ring
  core::Rgba border{0, 0, 0, 0};
  core::Rgba tint{0, 0, 0, 0};  // the picture's or the text's colour
  float corner_radius = 5.0f;
  bool operator==(const ToolbarSlotLook&) const = default;
};
ToolbarSlotLook toolbar_slot_look(const WindowToolbarSlot& slot, const ToolbarStyle& style) noexcept;

// The hover watch that keeps tooltips out of captures: it sweeps helper windows only while
// the program's windows are not capturable (never on X11, where they always are).
struct ToolbarHoverWatch {
  bool hovering = false;
  bool watching = false;
  // The pointer came in: true when a run must be scheduled now (delay 0).
  bool enter() noexcept;
  void leave() noexcept { hovering = false; }
  struct Run {
    bool sweep = false;       // exclude the helper windows from capture now
    bool reschedule = false;  // run again in 0.1 s
  };
  Run run(bool toolbar_visible, bool capturable) noexcept;
};

}  // namespace brelvano::platform
