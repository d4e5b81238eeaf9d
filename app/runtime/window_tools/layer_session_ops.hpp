#pragma once

// The session operations of the window tools' pointer input, each under the session lock
// for its own length. Coordinates are layer points; the session keeps fractions of the
// layer's size.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "brelvano/app/app_state.hpp"
#include "brelvano/core/layout_types.hpp"
#include "runtime/session/tool_state.hpp"
#include "runtime/window_tools/window_tools_runtime.hpp"

namespace brelvano::app::window_tools {

struct LayerSize {
  float width = 0.0f;
  float height = 0.0f;
};

// A layer point as a fraction of the layer: each side raised to at least 0.000001 first.
LayerRecord::Point normalize_layer_point(LayerRecord::Point p, LayerSize size);

// The region whose delete button (18 x 18 points, right − 22 … right − 4, top + 4 …
// top + 22, edges included) lies under `p`, newest first.
std::optional<std::uint32_t> hit_blur_delete_button(AppState& state, std::uint32_t source, LayerSize size,
                                                    LayerRecord::Point p);
// Removes the region; publishes when one went.
void delete_blur_region_by_id(AppState& state, std::uint32_t region, const std::function<void()>& publish);

// Begins a stroke of the session's ink tool on `source` from the first sample (the rest
// appended) and remembers it in `record`; nothing while the session is idle or without the
// source.
void begin_layer_stroke(LayerRecord& record, WindowToolsEnv& env, std::uint32_t source,
                        std::span<const platform::PointerSample> samples, LayerSize size);
void append_layer_samples(AppState& state, std::uint32_t stroke_id, Clock::time_point began, Clock::time_point now,
                          std::span<const platform::PointerSample> samples, LayerSize size);

// The normalised rectangle between a drag's two points, either way round; where the end
// point has a non-number the start's value is taken.
core::Rect blur_drag_rect(LayerRecord::Point start, LayerRecord::Point end, LayerSize size);
// Adds a region from a finished drag (nothing below 0.002 a side); the seventeenth becomes
// a warning toast.
void add_layer_blur_region(WindowToolsEnv& env, std::uint32_t source, const core::Rect& rect, const ToolState& tool);

}  // namespace brelvano::app::window_tools
