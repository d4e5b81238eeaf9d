/*
 * Plain value types carry one frame from its description to its draw output. A CanvasScene gathers
 * the cells, ink, pointer, badge and card to show, and a DrawList takes the painted result as
 * quads, blur jobs and ink layer quads. The parts of a scene compare by value, floats exactly, so
 * a NaN makes a part unequal even to itself.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brelvano/compositor/geometry.hpp"
#include "brelvano/compositor/quad.hpp"
#include "brelvano/compositor/scene_inputs.hpp"

namespace brelvano::compositor {

// One stroke to draw this frame, in target pixels.
struct InkPointPx {
  float x = 0.0f;
  float y = 0.0f;
  float pressure = 1.0f;
  bool operator==(const InkPointPx&) const = default;
};
struct InkEntry {
  std::vector<InkPointPx> points;
  std::uint32_t stroke_id = 0;
  std::uint32_t color = 0xFF3B30FFu;
  float width = 1.0f;
  float alpha = 1.0f;
  InkTool tool = InkTool::Pen;
  bool operator==(const InkEntry&) const = default;
};

struct PointerMark {
  float x = 0.0f;
  float y = 0.0f;
  float size = 1.0f;
  // None is distinct from a progress of 0, so test for presence rather than for a nonzero value.
  std::optional<float> click_progress;
  bool operator==(const PointerMark&) const = default;
};

struct SceneBadge {
  Rect rect;
  BadgePosition corner = BadgePosition::TopRight;
  bool operator==(const SceneBadge&) const = default;
};

enum class HoldingCard : std::uint8_t { StartingSoon = 0, Paused = 1 };

struct SceneBlurRect {
  Rect rect;
  BlurStyle style = BlurStyle::Blur;
  bool operator==(const SceneBlurRect&) const = default;
};

struct RelatedLayer {
  TextureRef texture;
  std::uint64_t key = 0;
  Rect rect;
  Rect clip;
  bool operator==(const RelatedLayer&) const = default;
};

struct CanvasCell {
  std::vector<SceneBlurRect> blur_rects;
  std::vector<RelatedLayer> related;
  std::optional<std::string> label;
  // Equality looks only at the fields the reference's kind uses, so a leftover handle on a Source
  // reference makes no difference.
  TextureRef texture;
  Rect frame;
  Rect cell;
  std::uint32_t source_id = 0;
  float corner_radius = 0.0f;
  float opacity = 1.0f;
  bool minimized = false;
  bool has_texture = false;
  std::optional<BlurStyle> whole_blur;
  bool operator==(const CanvasCell&) const = default;
};

// The canvas of one frame, in canvas pixels.
struct CanvasScene {
  CanvasTheme theme;
  std::vector<CanvasCell> cells;  // first = bottom-most
  std::vector<InkEntry> ink;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double time = 0.0;
  std::optional<PointerMark> pointer;
  std::optional<SceneBadge> badge;
  float scale = 1.0f;
  bool holding = false;
  bool instant = false;
  // StartingSoon has the value 0, so only an empty optional means no card.
  std::optional<HoldingCard> card;
};

// A privacy-blur job: runs after exactly `index` painter quads.
struct BlurJob {
  // With index 3 the job runs after quads[0] to quads[2] and before quads[3]; 0 runs before any
  // quad.
  std::uint64_t index = 0;
  Rect rect;
  Rect clip;
  float corner_radius = 0.0f;
  bool operator==(const BlurJob&) const = default;
};

// The painter's output; kept from frame to frame so its lists keep their capacity.
struct DrawList {
  std::vector<DrawCommand> quads;
  std::vector<BlurJob> blur_jobs;
  std::vector<Quad> layer_quads;
  std::optional<Rect> ink_bounds;
  std::optional<Rect> highlight_bounds;

  // Quads and blur jobs must be emptied together, since a job's index counts into quads.
  void clear() {
    quads.clear();
    blur_jobs.clear();
    layer_quads.clear();
    ink_bounds.reset();
    highlight_bounds.reset();
  }
};

}  // namespace brelvano::compositor
