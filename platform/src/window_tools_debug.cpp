// The debug forms of the window-tools values, as log lines print them.

#include <fmt/format.h>

#include <string>

#include "brelvano/core/message_forms.hpp"
#include "brelvano/platform/window_tools_types.hpp"

namespace brelvano::platform {
namespace {

const char* phase_name(PointerPhase phase) {
  // There is no default case, so a compiler can warn about an enumerator without a name; the
  // return after the switch covers values outside the enumeration.
  switch (phase) {
    case PointerPhase::Down: return "Down";
    case PointerPhase::Move: return "Move";
    case PointerPhase::Up: return "Up";
    case PointerPhase::Cancel: return "Cancel";
  }
  return "Down";
}

const char* kind_name(PointerKind kind) {
  switch (kind) {
    case PointerKind::Mouse: return "Mouse";
    case PointerKind::Pen: return "Pen";
    case PointerKind::Touch: return "Touch";
  }
  return "Mouse";
}

}  // namespace

std::string debug_float(float value) {
  std::string text = core::format_f32_plain(value);
  // Marks whole numbers as floats: the text "3" becomes "3.0", while "0.5" stays. Infinities and
  // NaN are left without a suffix.
  if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string debug_form(WindowId id) { return fmt::format("WindowId({})", id.value); }
std::string debug_form(SourceId id) { return fmt::format("SourceId({})", id.value); }
std::string debug_form(BlurRegionId id) { return fmt::format("BlurRegionId({})", id.value); }

std::string debug_form(const LayerGeometry& g) {
  // Doubled braces are fmt's escape for a literal one, so the output has single braces around the
  // fields.
  return fmt::format("LayerGeometry {{ size: ({}, {}), scale: {} }}", debug_float(g.size.width),
                     debug_float(g.size.height), debug_float(g.scale));
}

std::string debug_form(const PointerSample& s) {
  return fmt::format("PointerSample {{ x: {}, y: {}, pressure: {} }}", debug_float(s.x), debug_float(s.y),
                     debug_float(s.pressure));
}

std::string debug_form(const PointerEvent& event) {
  std::string samples;
  for (const auto& sample : event.samples) {
    // A sample's form is never empty, so empty text means the first sample, which gets no
    // separator. An event without samples prints "samples: []".
    if (!samples.empty()) samples += ", ";
    samples += debug_form(sample);
  }
  return fmt::format("PointerEvent {{ samples: [{}], phase: {}, kind: {} }}", samples, phase_name(event.phase),
                     kind_name(event.kind));
}

std::string debug_form(const LayerInput& input) {
  // Only the member that belongs to the kind is read; an Escape prints its name alone, whatever
  // the other members hold.
  switch (input.kind) {
    case LayerInput::Kind::Pointer: return fmt::format("Pointer({})", debug_form(input.pointer));
    case LayerInput::Kind::Hover: return fmt::format("Hover({})", debug_form(input.hover));
    case LayerInput::Kind::Escape: return "Escape";
  }
  return "Escape";
}

std::string debug_form(const LayerInfo& info) {
  // The window id is printed in lower-case hexadecimal: 255 gives "Some(X11Window(0xff))".
  const std::string surface =
      info.surface ? fmt::format("Some(X11Window(0x{:x}))", info.surface->x_window) : std::string("None");
  return fmt::format("LayerInfo {{ surface: {}, window: {}, geometry: {} }}", surface, debug_form(info.window),
                     debug_form(info.geometry));
}

std::string debug_form(const LayerEvent& event) {
  using Kind = LayerEvent::Kind;
  // Payloads nest through the other overloads, so an Escape key arrives as "Input(Escape)". Kinds
  // without a payload print just their name.
  switch (event.kind) {
    case Kind::Input: return fmt::format("Input({})", debug_form(event.input));
    case Kind::OutsideClick: return "OutsideClick";
    case Kind::Created: return fmt::format("Created({})", debug_form(event.info));
    case Kind::Resized: return fmt::format("Resized({})", debug_form(event.geometry));
    // fmt writes a bool as "true" or "false", not as 1 or 0.
    case Kind::Visible: return fmt::format("Visible({})", event.visible);
    case Kind::Hidden: return "Hidden";
    case Kind::Destroyed: return "Destroyed";
  }
  return "Destroyed";
}

}  // namespace brelvano::platform
