#pragma once

// The values the window-tools panels report: a layer's size, its pointer input. Plain
// values that own their data and can be moved to the window-tools thread.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brelvano/core/ink.hpp"
#include "brelvano/core/numeric.hpp"
#include "brelvano/core/session.hpp"

namespace brelvano::platform {

// The size of a tools layer in points (the shared window's size) and its screen's scale.
struct LayerGeometry {
  struct Size {
    float width = 10.0f;
    float height = 10.0f;
    bool operator==(const Size&) const = default;
  };
  Size size;
  float scale = 1.0f;  // pixels per point
  bool operator==(const LayerGeometry&) const = default;
};

// The drawing surface's pixel size: each side times the scale, rounded half away from
// zero, at least 1, saturating in u32.
inline std::pair<std::uint32_t, std::uint32_t> layer_pixel_size(const LayerGeometry& g) {
  auto side = [&](float points) {
    const auto px = core::saturating_cast<std::uint32_t>(std::round(points * g.scale));
    return px < 1 ? 1u : px;
  };
  return {side(g.size.width), side(g.size.height)};
}

// One pointer position in the layer's points, origin top left, y down; pressure 0..1.
struct PointerSample {
  float x = 0.0f;
  float y = 0.0f;
  float pressure = 0.5f;
  bool operator==(const PointerSample&) const = default;
};

enum class PointerPhase : std::uint8_t { Down, Move, Up, Cancel };
enum class PointerKind : std::uint8_t { Mouse, Pen, Touch };

struct PointerEvent {
  std::vector<PointerSample> samples;  // the last one is the current position
  PointerPhase phase = PointerPhase::Down;
  PointerKind kind = PointerKind::Mouse;
  bool operator==(const PointerEvent&) const = default;
};

// Pointer input of a layer: a press with its drags and release, a hover, or Escape.
struct LayerInput {
  enum class Kind : std::uint8_t { Pointer, Hover, Escape };
  Kind kind = Kind::Hover;
  PointerEvent pointer;  // Pointer
  PointerSample hover;   // Hover
  bool operator==(const LayerInput&) const = default;
};

// The tool a toolbar button picks, in the shared tool state's order: Move leaves the shared
// windows usable, Blur draws blur regions, the others are the ink tools (an ink tool's code
// is its InkTool code + 1).
enum class ToolKind : std::uint8_t { Move = 0, Pen = 1, Highlighter = 2, Arrow = 3, Laser = 4, Blur = 5 };

// What the caller asks of one shared window's tools: the shared tool state, whether this
// window takes the drawing input, and whether its layer stays on screen while it does not
// (it still shows ink or blur regions). Absent (std::nullopt) means the window has no tools.
struct WindowToolsConfig {
  bool fading = true;
  core::BlurStyle blur_style = core::BlurStyle::Blur;
  ToolKind tool = ToolKind::Move;
  core::InkColor ink_color = core::InkColor::Red;
  bool armed = false;
  bool keep_visible = false;
  bool operator==(const WindowToolsConfig&) const = default;
};


// The identifiers the window-tools values carry, compared and hashed by value.
struct WindowId {
  std::uint64_t value = 0;
  bool operator==(const WindowId&) const = default;
};
struct SourceId {
  std::uint32_t value = 0;
  bool operator==(const SourceId&) const = default;
};
struct BlurRegionId {
  std::uint32_t value = 0;
  bool operator==(const BlurRegionId&) const = default;
};

// A pen sample's pressure: the device's, capped at 1, or 0.5 when it is not a positive
// finite number; a mouse or touch sample always has 0.5.
inline float sample_pressure(PointerKind kind, double device_pressure) {
  if (kind != PointerKind::Pen) return 0.5f;
  if (!std::isfinite(device_pressure) || device_pressure <= 0.0) return 0.5f;
  return device_pressure > 1.0 ? 1.0f : static_cast<float>(device_pressure);
}

// What a layer's drawing surface is made from: the layer panel's own X window (32-bit
// ARGB, with a compositing manager).
struct LayerSurface {
  unsigned long x_window = 0;
  bool operator==(const LayerSurface&) const = default;
};

// What a layer reports when it is created. `window` is the layer panel's own X window
// (0 when it has none); events are keyed by the shared window's id, not by this.
struct LayerInfo {
  std::optional<LayerSurface> surface;  // none: the layer draws nothing on the desktop
  WindowId window;
  LayerGeometry geometry;  // 10 x 10 points and the screen's scale until placed
  bool operator==(const LayerInfo&) const = default;
};

// What a layer reports; the payload member named after the kind is the one that counts.
struct LayerEvent {
  enum class Kind : std::uint8_t { Input, OutsideClick, Created, Resized, Visible, Hidden, Destroyed };
  Kind kind = Kind::OutsideClick;
  LayerInput input;         // Input
  LayerInfo info;           // Created
  LayerGeometry geometry;   // Resized
  bool visible = false;     // Visible
  bool operator==(const LayerEvent&) const = default;

  static LayerEvent of_input(LayerInput in) {
    LayerEvent e;
    e.kind = Kind::Input;
    e.input = std::move(in);
    return e;
  }
  static LayerEvent of_pointer(PointerEvent pointer) {
    LayerInput in;
    in.kind = LayerInput::Kind::Pointer;
    in.pointer = std::move(pointer);
    return of_input(std::move(in));
  }
  static LayerEvent of_kind(Kind k) {
    LayerEvent e;
    e.kind = k;
    return e;
  }
  static LayerEvent created(LayerInfo layer) {
    LayerEvent e = of_kind(Kind::Created);
    e.info = layer;
    return e;
  }
  static LayerEvent resized(LayerGeometry g) {
    LayerEvent e = of_kind(Kind::Resized);
    e.geometry = g;
    return e;
  }
  static LayerEvent shown(bool v) {
    LayerEvent e = of_kind(Kind::Visible);
    e.visible = v;
    return e;
  }
};

// The event that ends a press cut off by hiding, disarming or teardown.
inline LayerEvent cancel_press(PointerKind kind) {
  return LayerEvent::of_pointer(PointerEvent{{PointerSample{0.0f, 0.0f, 0.5f}}, PointerPhase::Cancel, kind});
}

// Debug forms for log lines: records as `Name { field: value }`, variants as `Name(value)`
// or the bare name, identifiers as `WindowId(4211)`, lists in brackets, optionals as
// None / Some(..), floats shortest with at least one decimal.
std::string debug_float(float value);
std::string debug_form(WindowId id);
std::string debug_form(SourceId id);
std::string debug_form(BlurRegionId id);
std::string debug_form(const LayerGeometry& geometry);
std::string debug_form(const PointerSample& sample);
std::string debug_form(const PointerEvent& event);
std::string debug_form(const LayerInput& input);
std::string debug_form(const LayerInfo& info);
std::string debug_form(const LayerEvent& event);

}  // namespace brelvano::platform
