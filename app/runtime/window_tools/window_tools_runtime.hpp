#pragma once

// The "window-tools" thread's state and what it does with each message: one record per
// tools layer, the armed window, and the frame deadline of its wake loop. Owned by that
// thread alone; no lock protects it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/emitters.hpp"
#include "brelvano/compositor/error.hpp"
#include "brelvano/compositor/tool_layer.hpp"
#include "brelvano/core/channel.hpp"
#include "brelvano/platform/window_tools_types.hpp"

namespace brelvano::app::window_tools {

using Clock = std::chrono::steady_clock;

// A layer's drawing surface as the runtime drives it: the compositor's ToolLayer on the
// layer's X window in the program, fakes in tests. Destroying it releases the surface
// before anything else may destroy the window.
class LayerDrawing {
 public:
  virtual ~LayerDrawing() = default;
  // True: presented; false: no drawable (try again later); error: counted as drawn.
  virtual compositor::Result<bool> render(const compositor::ToolLayerScene& scene) = 0;
  // The wanted pixel size, applied before the next frame.
  virtual void resize(std::uint32_t width, std::uint32_t height) = 0;
  // A hidden layer: 1 × 1 and no ink targets, until the next render.
  virtual void park() = 0;
};

struct LayerRecord {
  struct Point {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const Point&) const = default;
  };
  struct Stroke {
    Clock::time_point began;
    std::uint32_t id = 0;
  };
  struct Drag {
    Point start;
    Point current;
  };
  std::optional<platform::LayerGeometry> geometry;  // none until Created or Resized
  std::unique_ptr<LayerDrawing> surface;
  bool visible = false;
  std::optional<Point> pointer;  // in points, for the renderer
  std::optional<Stroke> stroke;  // the stroke in progress
  std::optional<Drag> blur_drag;
  bool press_consumed = false;  // the press hit a delete button: ignored until it ends
  // The renderer's bookkeeping.
  std::optional<std::uint64_t> frame_fingerprint;
  std::uint64_t frames_drawn = 0;
  std::uint32_t present_failures = 0;
  std::uint8_t extra_frames = 0;
};

// What the runtime reaches outside itself. In the program: the AppState, the monotonic
// clock, the thread's GL layers and the flush of its X connection; tests inject each.
struct WindowToolsEnv {
  std::shared_ptr<AppState> state;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // The drawing surface of a Created layer's X window, at its pixel size; none when it
  // cannot be made (then the record has no surface).
  std::function<std::unique_ptr<LayerDrawing>(std::uint64_t key, unsigned long window, std::uint32_t width,
                                              std::uint32_t height)>
      make_layer;
  std::function<void()> flush;  // once per wake, whether or not anything was drawn
  // The layer's surface is released (Destroyed, or the end of the thread): its window may go.
  std::function<void(std::uint64_t key)> layer_released;
  // What the pointer input tells the rest of the program: a changed session (blur regions
  // added or deleted) and a toast.
  std::function<void()> publish_session;
  std::function<void(Toast)> toast;
};

struct WindowToolsRuntime {
  std::optional<std::uint64_t> armed;  // changed only by Armed
  std::unordered_map<std::uint64_t, LayerRecord> layers;
  std::optional<Clock::time_point> deadline;  // none: wait for the next message
};

// Seconds since the application's start instant on `now`'s clock; 0 when earlier.
double ink_time_now(const AppState& state, Clock::time_point now);

// Marks the stroke ended at `now` (ink time) unless it is unknown or ended already.
void end_layer_stroke(AppState& state, std::uint32_t stroke_id, double now);

// Handles one message on the window-tools thread.
void handle_window_tools_message(WindowToolsRuntime& runtime, WindowToolsEnv& env, WindowToolsMessage message);

// Pointer input on the armed layer of an offered window with a known geometry: strokes,
// blur drags and the regions' delete buttons. Anything else changes nothing.
void handle_layer_input(WindowToolsRuntime& runtime, WindowToolsEnv& env, WindowToolsMessage& message);

// One draw cycle over every layer, then the flush and the next deadline: what the loop does
// after each batch of messages.
void finish_wake(WindowToolsRuntime& runtime, WindowToolsEnv& env);

// At the end of the thread: every layer's surface released, then its window let go.
void release_all_layers(WindowToolsRuntime& runtime, WindowToolsEnv& env);

// Receives, handles and draws until every sender is gone; the messages still queued then
// are handled first.
void window_tools_loop(WindowToolsRuntime& runtime, core::Receiver<WindowToolsMessage>& receiver,
                       WindowToolsEnv& env);

// The 64-bit fingerprint of one frame at its pixel size: the first and last point of each
// stroke and its 8-bit opacity, every region, the drag and the accent.
std::uint64_t frame_fingerprint(const compositor::ToolLayerScene& scene, std::uint32_t width, std::uint32_t height);

}  // namespace brelvano::app::window_tools
