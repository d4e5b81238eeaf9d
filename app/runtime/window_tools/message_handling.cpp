/*
 * Applies messages to the layer records that the drawing loop reads, and does no drawing itself.
 * Handlers that change a layer's surface, size or visibility reset its fingerprint, which makes
 * the next pass over a visible layer render it. Losing the tools or the layer ends an open stroke
 * through end_stroke_of, so the session is told as well as the record. Surfaces are released
 * before the layer is reported as released.
 */
#include <mutex>

#include "runtime/window_tools/log.hpp"
#include "runtime/window_tools/window_tools_runtime.hpp"

namespace brelvano::app::window_tools {

double ink_time_now(const AppState& state, Clock::time_point now) {
  Clock::time_point start;
  {
    const std::lock_guard lock(state.started_at->lock);
    start = state.started_at->value;
  }
  if (now <= start) return 0.0;
  return std::chrono::duration<double>(now - start).count();
}

void end_layer_stroke(AppState& state, std::uint32_t stroke_id, double now) {
  const std::lock_guard lock(state.session->lock);
  // Unknown or ended already: nothing to do.
  (void)core::end_stroke(state.session->value.ink, stroke_id, now);
}

namespace {

void end_stroke_of(LayerRecord& record, WindowToolsEnv& env) {
  if (!record.stroke) return;
  const std::uint32_t id = record.stroke->id;
  // Cleared before the session is told, and cleared even without a state, so the same stroke is
  // not ended twice from this record.
  record.stroke.reset();
  if (env.state) end_layer_stroke(*env.state, id, ink_time_now(*env.state, env.now()));
}

void on_created(WindowToolsRuntime& runtime, WindowToolsEnv& env, const WindowToolsMessage& message) {
  // Creates the record or reuses one with the same key. A reused record keeps its visibility and
  // any open stroke.
  LayerRecord& record = runtime.layers[message.key];
  // The earlier surface goes first, so its window may go before the new one is drawn.
  record.surface.reset();
  // Without a window or a factory the layer is still tracked, but its surface stays empty and
  // nothing is rendered for it.
  if (message.layer_window && env.make_layer) {
    const auto [w, h] = platform::layer_pixel_size(message.geometry);
    record.surface = env.make_layer(message.key, *message.layer_window, w, h);
  }
  record.geometry = message.geometry;
  record.frame_fingerprint.reset();
}

void on_destroyed(WindowToolsRuntime& runtime, WindowToolsEnv& env, const WindowToolsMessage& message) {
  auto it = runtime.layers.find(message.key);
  if (it == runtime.layers.end()) return;
  // Moved out of the map first, so the layer is already gone from the runtime when the callback
  // below runs.
  LayerRecord record = std::move(it->second);
  runtime.layers.erase(it);
  end_stroke_of(record, env);
  if (kWindowToolsLog.enabled(spdlog::level::debug)) {
    kWindowToolsLog.debug("window tools {}: dropped after {} frames", message.key, record.frames_drawn);
  }
  // Releases the surface, then lets the main thread destroy the layer's window.
  record.surface.reset();
  if (env.layer_released) env.layer_released(message.key);
}

void on_resized(WindowToolsRuntime& runtime, const WindowToolsMessage& message) {
  LayerRecord& record = runtime.layers[message.key];
  record.geometry = message.geometry;
  if (record.surface) {
    const auto [w, h] = platform::layer_pixel_size(message.geometry);
    record.surface->resize(w, h);
  }
  record.frame_fingerprint.reset();
}

void on_visible(WindowToolsRuntime& runtime, const WindowToolsMessage& message) {
  LayerRecord& record = runtime.layers[message.key];
  record.visible = message.shown;
  record.frame_fingerprint.reset();
  // Gives the layer its full number of retries again.
  record.present_failures = 0;
  // Parking twice does nothing; showing again is the renderer's, before it draws.
  if (!message.shown && record.surface) record.surface->park();
}

void on_armed(WindowToolsRuntime& runtime, WindowToolsEnv& env, const WindowToolsMessage& message) {
  const std::optional<std::uint64_t>& next = message.armed;
  // The toolbar sends this message even when only a colour or style changed; returning here keeps
  // an open stroke from being cut off.
  if (next == runtime.armed) return;
  // No stroke stays open on a layer that has lost the tools.
  for (auto& [key, record] : runtime.layers) {
    // The newly armed layer keeps its state. When nothing is armed next, every layer is cleared.
    if (next && key == *next) continue;
    record.pointer.reset();
    record.blur_drag.reset();
    record.press_consumed = false;
    end_stroke_of(record, env);
  }
  runtime.armed = next;
}

}  // namespace

// Keeps the order used for a single destroyed layer: the surface goes first, then the callback is
// told. The map is emptied after the loop, as erasing inside it would invalidate the iteration.
void release_all_layers(WindowToolsRuntime& runtime, WindowToolsEnv& env) {
  for (auto& [key, record] : runtime.layers) {
    record.surface.reset();
    if (env.layer_released) env.layer_released(key);
  }
  runtime.layers.clear();
}

void handle_window_tools_message(WindowToolsRuntime& runtime, WindowToolsEnv& env, WindowToolsMessage message) {
  using Kind = WindowToolsMessage::Kind;
  switch (message.kind) {
    case Kind::Created:
      on_created(runtime, env, message);
      break;
    case Kind::Destroyed:
      on_destroyed(runtime, env, message);
      break;
    case Kind::Resized:
      on_resized(runtime, message);
      break;
    case Kind::Visible:
      on_visible(runtime, message);
      break;
    case Kind::Armed:
      on_armed(runtime, env, message);
      break;
    case Kind::Redraw:
      break;  // the loop draws after handling
    case Kind::Input:
      handle_layer_input(runtime, env, message);
      break;
  }
}

}  // namespace brelvano::app::window_tools
