#pragma once

// The values the window-tools panels report: a layer's size, its pointer input. Plain
// values that own their data and can be moved to the window-tools thread.

#include <cmath>
#include <cstdint>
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

}  // namespace brelvano::platform
