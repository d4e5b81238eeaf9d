#pragma once

// The body of the thread "window-tools" and what the main thread hears back from it.

#include <cstdint>
#include <functional>
#include <memory>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/emitters.hpp"
#include "brelvano/app/shell.hpp"
#include "brelvano/core/channel.hpp"

namespace brelvano::compositor {
class ToolLayer;
}

namespace brelvano::app::window_tools {

class LayerDrawing;

// The runtime's hold on a compositor tool layer (what the thread makes for each layer).
std::unique_ptr<LayerDrawing> drawing_of(std::unique_ptr<compositor::ToolLayer> layer);

// Runs the runtime until every sender of the channel is gone, then releases every layer's
// surface. All tool layers draw with the thread's one GL context, made from the tool layers'
// own GpuContext (an alpha-8 config on the process's X11 EGL display) at the first layer
// whose surface could be made.
void window_tools_thread(const AppHandle& app, core::Receiver<WindowToolsMessage> receiver);

// The same on a given state, telling `layer_released` (on this thread) what the program
// posts to the main thread.
// `publish_session` and `toast` carry what pointer input changes to Studio.
void run_window_tools(std::shared_ptr<AppState> state, core::Receiver<WindowToolsMessage> receiver,
                      std::function<void(std::uint64_t key)> layer_released,
                      std::function<void()> publish_session = {}, std::function<void(Toast)> toast = {});

// Main thread: told, once per layer, that the thread has let go of the layer's window (on
// `Destroyed`, and for every layer when the thread ends), so the panel may be destroyed.
// The window-tools panels install it; until then the notice is dropped.
using LayerReleasedHandler = std::function<void(std::uint64_t key)>;
void set_layer_released_handler(LayerReleasedHandler handler);

}  // namespace brelvano::app::window_tools
