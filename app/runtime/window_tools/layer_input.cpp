// Pointer input on the armed layer: ink strokes and blur regions of the window's source,
// and the delete buttons of its regions. Each session operation holds the session lock for
// its own length only; the settings are read and released first.

#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <vector>

#include "runtime/analytics/usage_event.hpp"
#include "runtime/analytics/usage_queue.hpp"
#include "runtime/session/tool_state.hpp"
#include "runtime/window_tools/layer_session_ops.hpp"
#include "runtime/window_tools/log.hpp"
#include "runtime/window_tools/window_tools_runtime.hpp"

namespace brelvano::app::window_tools {
namespace {

using platform::PointerPhase;

// Handles one press from Down to Up or Cancel, with its progress kept in record. The caller has
// already made sure that env.state and the record's geometry exist.
void handle_pointer(WindowToolsRuntime& runtime, WindowToolsEnv& env, std::uint64_t key, std::uint32_t source,
                    LayerRecord& record, const platform::PointerEvent& event, const ToolState& tool) {
  if (event.samples.empty()) return;
  // Buttons and blur drags use the newest position; strokes take the whole batch of samples.
  const platform::PointerSample& last = event.samples.back();
  const LayerRecord::Point p{last.x, last.y};
  const LayerSize size{record.geometry->size.width, record.geometry->size.height};
  switch (event.phase) {
    case PointerPhase::Down: {
      // Delete buttons come before the tool choice, so they work with any tool on the armed layer.
      if (auto hit = hit_blur_delete_button(*env.state, source, size, p)) {
        delete_blur_region_by_id(*env.state, *hit, env.publish_session);
        // Makes the rest of this press do nothing: its moves draw no ink, and its release clears
        // the flag.
        record.press_consumed = true;
        return;
      }
      record.pointer = p;
      if (tool.tool == ToolKind::Move) return;
      if (tool.tool == ToolKind::Blur) {
        // Both ends start at the same point, so a click without movement gives an empty rectangle,
        // which add_layer_blur_region ignores.
        record.blur_drag = LayerRecord::Drag{p, p};
        return;
      }
      begin_layer_stroke(record, env, source, event.samples, size);
      return;
    }
    case PointerPhase::Move:
      record.pointer = p;
      // The pointer was updated first, so hover marks keep following even during a consumed press.
      if (record.press_consumed) return;
      if (record.blur_drag) {
        record.blur_drag->current = p;
      } else if (record.stroke) {
        append_layer_samples(*env.state, record.stroke->id, record.stroke->began, env.now(), event.samples, size);
      }
      return;
    case PointerPhase::Up:
    case PointerPhase::Cancel: {
      if (record.press_consumed) {
        record.press_consumed = false;
        return;
      }
      // The exchange clears the drag whichever way it ends. Cancel then discards the rectangle,
      // while Up turns it into a region.
      if (auto drag = std::exchange(record.blur_drag, std::nullopt)) {
        if (event.phase == PointerPhase::Up) {
          add_layer_blur_region(env, source, blur_drag_rect(drag->start, p, size), tool);
        }
        return;
      }
      if (auto stroke = std::exchange(record.stroke, std::nullopt)) {
        if (event.phase == PointerPhase::Up) {
          // The last samples must go in before the stroke is ended, because an ended stroke
          // accepts none. Cancel skips them but still ends the stroke.
          append_layer_samples(*env.state, stroke->id, stroke->began, env.now(), event.samples, size);
        }
        end_layer_stroke(*env.state, stroke->id, ink_time_now(*env.state, env.now()));
      }
      return;
    }
  }
  (void)runtime;
  (void)key;
}

}  // namespace

// Input is dropped unless its layer is the armed one, so events still queued from a layer that has
// lost the tools have no effect.
void handle_layer_input(WindowToolsRuntime& runtime, WindowToolsEnv& env, WindowToolsMessage& message) {
  if (!env.state || !runtime.armed || *runtime.armed != message.key) return;
  const std::optional<std::uint32_t> source = tool_window_source(message.key);
  if (!source) return;
  auto it = runtime.layers.find(message.key);
  if (it == runtime.layers.end() || !it->second.geometry) return;
  LayerRecord& record = it->second;
  // Read once, so the whole event is handled with the same tool and blur style.
  const ToolState tool = current_tool_state();
  const platform::LayerInput& input = message.layer_input;
  switch (input.kind) {
    case platform::LayerInput::Kind::Hover:
      record.pointer = LayerRecord::Point{input.hover.x, input.hover.y};
      return;
    case platform::LayerInput::Kind::Pointer:
      handle_pointer(runtime, env, message.key, *source, record, input.pointer, tool);
      return;
    case platform::LayerInput::Kind::Escape:
      return;  // the handler on the main thread disarms
  }
}

}  // namespace brelvano::app::window_tools
