/*
 * Describes the drawing toolbar as data: where each slot sits, which slot a point hits, and which
 * symbol, tooltip and colours it shows. One constant table fixes the order of the slots; the
 * layout is computed from it once and shared by hit testing and callers. Looks are derived from
 * the current style on each call, so nothing has to be refreshed when the style changes. A small
 * state holder at the end keeps a single chain of hover checks running.
 */
#include "brelvano/platform/window_toolbar.hpp"

#include <cmath>

namespace brelvano::platform {
namespace {

using Kind = ToolbarSlotKind;

struct SlotRow {
  Kind kind;
  std::uint8_t value;
  std::string_view symbol;
  std::string_view tooltip;
};

// Tools 0 Move … 4 Laser, 5 Blur; colours 0 Red … 5 White.
constexpr std::array<SlotRow, kToolbarSlotCount> kSlots = {{
    {Kind::Tool, 0, "cursorarrow", "Move: use the app normally (Esc)"},
    {Kind::Tool, 1, "pencil.tip", "Pen: draw on this window"},
    {Kind::Tool, 2, "highlighter", "Highlighter"},
    {Kind::Tool, 3, "arrow.up.right", "Arrow"},
    {Kind::Tool, 4, "smallcircle.filled.circle", "Laser pointer"},
    {Kind::Separator, 0, "", ""},
    {Kind::Color, 0, "", "Red"},
    {Kind::Color, 1, "", "Orange"},
    {Kind::Color, 2, "", "Yellow"},
    {Kind::Color, 3, "", "Green"},
    {Kind::Color, 4, "", "Blue"},
    {Kind::Color, 5, "", "White"},
    {Kind::Separator, 0, "", ""},
    {Kind::FadingSwitch, 0, "", ""},
    {Kind::Separator, 0, "", ""},
    {Kind::Tool, 5, "rectangle.dashed", "Blur: drag a rectangle to hide it from viewers"},
    {Kind::BlurStyleSwitch, 0, "", ""},
    {Kind::Separator, 0, "", ""},
    {Kind::Undo, 0, "arrow.uturn.backward", "Undo last stroke"},
    {Kind::Clear, 0, "trash", "Clear all ink"},
}};

// Indexed by the colour value of the slot table, so the order here must follow the order there.
constexpr std::array<core::Rgba, 6> kSwatches = {{
    {0xFF, 0x3B, 0x30, 255},
    {0xFF, 0x95, 0x00, 255},
    {0xFF, 0xCC, 0x00, 255},
    {0x34, 0xC7, 0x59, 255},
    {0x0A, 0x84, 0xFF, 255},
    {0xFF, 0xFF, 0xFF, 255},
}};

// Walks a cursor from left to right: 3 of padding, 2 between neighbours, and 5 on either side of a
// separator 1 wide. The first two tools start at 3 and 29, the first separator at 136 and the
// first colour at 142; the whole comes to 448 by 30. A new row or width shifts everything after
// it.
ToolbarLayout compute_layout() {
  ToolbarLayout layout;
  float a = 3.0f;
  bool after_separator = true;  // the first slot takes no gap either
  for (std::size_t i = 0; i < kSlots.size(); ++i) {
    const SlotRow& row = kSlots[i];
    WindowToolbarSlot& slot = layout.slots[i];
    slot.kind = row.kind;
    slot.value = row.value;
    if (row.kind == Kind::Separator) {
      a += 5.0f;
      slot.x = a;
      slot.y = 7.0f;
      slot.width = 1.0f;
      slot.height = 16.0f;
      a += 6.0f;
      after_separator = true;
      continue;
    }
    if (!after_separator) a += 2.0f;
    after_separator = false;
    const float width = row.kind == Kind::Color ? 20.0f : row.kind == Kind::BlurStyleSwitch ? 40.0f : 24.0f;
    slot.x = a;
    slot.y = 3.0f;
    slot.width = width;
    slot.height = 24.0f;
    a += width;
  }
  layout.width = std::ceil(a + 3.0f);
  layout.height = 30.0f;
  return layout;
}

// The standard sRGB decoding curve: linear near black and a power above it. Luminance weights hold
// only for linear values.
double toolbar_linear(std::uint8_t channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

core::Rgba with_alpha(core::Rgba c, std::uint8_t alpha) {
  c.a = alpha;
  return c;
}

}  // namespace

// Built on the first call; the reference stays valid afterwards, and C++ makes the initialisation
// thread-safe.
const ToolbarLayout& layout_toolbar_slots() noexcept {
  static const ToolbarLayout layout = compute_layout();
  return layout;
}

std::optional<std::size_t> toolbar_slot_at(float x, float y) noexcept {
  const ToolbarLayout& layout = layout_toolbar_slots();
  // Written as negated comparisons so that NaN is rejected too.
  if (!(x >= 0.0f) || !(y >= 0.0f) || x >= layout.width || y >= layout.height) return std::nullopt;
  for (std::size_t i = 0; i < layout.slots.size(); ++i) {
    const auto& slot = layout.slots[i];
    if (slot.kind == Kind::Separator) continue;
    // One unit is added on each side to close the gap of 2 between neighbours. Slots at 3 to 27
    // and 29 to 53 meet at 28, which belongs to the second because the right end is exclusive.
    // Height is not tested per slot, so the padding above and below also hits.
    if (slot.x - 1.0f <= x && x < slot.x + slot.width + 1.0f) return i;
  }
  return std::nullopt;
}

std::optional<std::string_view> toolbar_slot_symbol(const WindowToolbarSlot& slot, bool fading) noexcept {
  switch (slot.kind) {
    case Kind::FadingSwitch: return fading ? "timer" : "pin.fill";
    case Kind::Tool:
      // Searched by value, not used as an index: Blur has value 5 but sits in row 15.
      for (const auto& row : kSlots) {
        if (row.kind == Kind::Tool && row.value == slot.value) return row.symbol;
      }
      return std::nullopt;
    case Kind::Undo: return "arrow.uturn.backward";
    case Kind::Clear: return "trash";
    default: return std::nullopt;
  }
}

std::optional<std::string_view> toolbar_slot_tooltip(const WindowToolbarSlot& slot, bool fading,
                                                     std::uint8_t blur_style) noexcept {
  switch (slot.kind) {
    case Kind::Separator: return std::nullopt;
    case Kind::FadingSwitch:
      return fading ? "Fading: ink disappears a few seconds after you lift the pen"
                    : "Persistent: ink stays until you undo or clear it";
    case Kind::BlurStyleSwitch:
      return blur_style == 0 ? "New regions are blurred (click for solid fill)"
                             : "New regions are solid (click for blur)";
    default:
      // Kind and value must both match a row, so an Undo or Clear slot with a value other than 0
      // gets no tooltip.
      for (const auto& row : kSlots) {
        if (row.kind == slot.kind && row.value == slot.value) return row.tooltip;
      }
      return std::nullopt;
  }
}

std::string_view blur_switch_text(std::uint8_t blur_style) noexcept { return blur_style == 0 ? "Blur" : "Solid"; }

core::Rgba toolbar_swatch(std::uint8_t ink_color) noexcept {
  // An unknown colour falls back to the first swatch.
  return ink_color < kSwatches.size() ? kSwatches[ink_color] : kSwatches[0];
}

// Chooses near-black or white by relative luminance; alpha is ignored. The yellow swatch comes to
// about 0.64 and gets dark text, the blue one to about 0.24 and gets white.
core::Rgba readable_foreground(core::Rgba background) noexcept {
  const double l = 0.2126 * toolbar_linear(background.r) + 0.7152 * toolbar_linear(background.g) + 0.0722 * toolbar_linear(background.b);
  return l > 0.45 ? core::Rgba{20, 21, 24, 255} : core::Rgba{255, 255, 255, 255};
}

ToolbarSlotLook toolbar_slot_look(const WindowToolbarSlot& slot, const ToolbarStyle& style) noexcept {
  const core::Rgba f = readable_foreground(style.color);
  // Tool 0 is always drawn filled when selected. Another selected tool is filled only while armed
  // and outlined otherwise, which tells the two states apart.
  const bool filled = style.tool == 0 || style.armed;
  ToolbarSlotLook look;
  switch (slot.kind) {
    case Kind::Tool:
      if (slot.value == style.tool) {
        if (filled) {
          look.fill = f;
          // Fill and tint swap the toolbar's two colours, so the symbol stays readable on the
          // filled slot.
          look.tint = style.color;
        } else {
          look.border_width = 1.5f;
          look.border = with_alpha(f, 230);
          look.tint = f;
        }
      } else {
        look.tint = with_alpha(f, 235);
      }
      break;
    case Kind::FadingSwitch:
    case Kind::Undo:
    case Kind::Clear: look.tint = with_alpha(f, 235); break;
    case Kind::Color:
      if (slot.value == style.ink_color) {
        look.border_width = 2.5f;
        look.border = f;
      } else {
        look.border_width = 1.0f;
        look.border = with_alpha(f, 130);
      }
      break;
    case Kind::BlurStyleSwitch:
      look.fill = with_alpha(f, 46);
      look.tint = f;
      break;
    case Kind::Separator:
      look.fill = with_alpha(f, 90);
      look.corner_radius = 0.0f;
      break;
  }
  return look;
}

// True tells the caller to start the checks. While they are running, entering again only renews
// hovering, so a second chain never starts.
bool ToolbarHoverWatch::enter() noexcept {
  hovering = true;
  if (watching) return false;
  watching = true;
  return true;
}

ToolbarHoverWatch::Run ToolbarHoverWatch::run(bool toolbar_visible, bool capturable) noexcept {
  Run result;
  result.sweep = !capturable;
  if (toolbar_visible && hovering) {
    result.reschedule = true;
  } else {
    // Clearing this when the chain ends is what lets the next enter start a new one.
    watching = false;
  }
  return result;
}

}  // namespace brelvano::platform
