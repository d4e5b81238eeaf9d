/*
 * Runs the window-tools message loop on its own thread and gives it GL surfaces to draw on. The
 * loop asks for a surface through the env's `make_layer`, and the first one that can be made also
 * settles the GL context that later layers share. When the loop returns, the layers are released
 * first and the context after them. Release notices go the other way: they are posted to the main
 * thread, which reads the handler from a slot guarded by a mutex.
 */
#include "runtime/window_tools/window_tools_thread.hpp"

#include <memory>
#include <mutex>

#include "brelvano/compositor/egl_surface.hpp"
#include "brelvano/compositor/gpu.hpp"
#include "brelvano/compositor/tool_layer.hpp"
#include "brelvano/platform/main_thread.hpp"
#include "commands/session_access.hpp"
#include "runtime/window_tools/log.hpp"
#include "runtime/window_tools/window_tools_runtime.hpp"

namespace brelvano::app::window_tools {
namespace {

// The mutex guards `handler`, which one call replaces while posted notices copy it.
struct ReleasedSlot {
  std::mutex mutex;
  LayerReleasedHandler handler;
};
ReleasedSlot& released_slot() {
  // Allocated and not deleted, so a notice that runs while static objects are being destroyed
  // still finds a live mutex.
  static auto* slot = new ReleasedSlot;  // read from the main thread until the process ends
  return *slot;
}

// The handler is looked up when the task runs, not when it is posted, so a handler installed in
// between still gets the notice.
void post_layer_released(std::uint64_t key) {
  platform::post_to_main([key] {
    LayerReleasedHandler handler;
    {
      auto& slot = released_slot();
      const std::lock_guard lock(slot.mutex);
      // Copied out so that the call happens after the lock ends: a handler that installs another
      // one would otherwise lock this mutex twice.
      handler = slot.handler;
    }
    if (handler) handler(key);
  });
}

// The tool layers' GPU: set once, from not tried to unavailable or to the context every
// layer draws with.
struct ToolGpu {
  // `Unavailable` is final, so a failure to make the context is logged once and later layers
  // return at once. `NotTried` also stands after a context was made but its first surface failed.
  enum class State : std::uint8_t { NotTried, Unavailable, Ready };
  State state = State::NotTried;
  std::unique_ptr<compositor::GlContext> gl;
};

// Passes each call on to the compositor's functions. The methods dereference the layer unchecked,
// so it must not be null.
class GlLayer final : public LayerDrawing {
 public:
  explicit GlLayer(std::unique_ptr<compositor::ToolLayer> layer) : layer_(std::move(layer)) {}
  compositor::Result<bool> render(const compositor::ToolLayerScene& scene) override {
    return compositor::render_tool_layer(*layer_, scene);
  }
  void resize(std::uint32_t width, std::uint32_t height) override {
    compositor::resize_tool_layer(*layer_, width, height);
  }
  void park() override { compositor::park_tool_layer(*layer_); }

 private:
  std::unique_ptr<compositor::ToolLayer> layer_;  // its surface is unbound and destroyed with it
};

// Returns null on every failure. For example, if the first layer's window gives no surface, its
// new context is destroyed on return and the state stays `NotTried`; the second layer makes
// another context, gets a surface and sets `Ready`; the third goes straight to `gpu.gl`.
std::unique_ptr<LayerDrawing> make_gl_layer(ToolGpu& gpu, std::uint64_t key, unsigned long window, std::uint32_t width,
                                            std::uint32_t height) {
  if (gpu.state == ToolGpu::State::Unavailable) return nullptr;
  // Owns a context made in this call until a surface proves it usable; `gl` points to that one or
  // to the shared one.
  std::unique_ptr<compositor::GlContext> first;
  compositor::GlContext* gl = gpu.gl.get();
  if (gpu.state == ToolGpu::State::NotTried) {
    // The layers draw while the canvas draws: a display of their own keeps the two apart in
    // the driver.
    auto made = compositor::create_gpu_context(compositor::DisplayPlatform::X11, compositor::SurfaceAlpha::Alpha8,
                                               compositor::DisplayShare::Own);
    // Starts out as an error, either the one from the GPU context or a placeholder that the next
    // line replaces, so the single check below covers both steps.
    compositor::Result<std::unique_ptr<compositor::GlContext>> context = std::unexpected(
        made ? compositor::CompositorError::device("no context") : made.error());
    if (made) context = (*made)->create_thread_context();
    if (!context) {
      kWindowToolsLog.warn("window tools: no GPU ({}); layers stay empty", context.error().message());
      gpu.state = ToolGpu::State::Unavailable;
      return nullptr;
    }
    first = std::move(*context);
    gl = first.get();
  }
  bool gone = false;
  auto surface = compositor::EglWindowSurface::create(*gl, window, gone);
  if (!surface) {
    // No surface, no context kept: the next layer tries again.
    if (kWindowToolsLog.enabled(spdlog::level::debug)) {
      kWindowToolsLog.debug("window tools {}: no surface on window 0x{:x}: {}", key, window,
                            surface.error().message());
    }
    return nullptr;
  }
  // Kept even if the tool layer below fails, as the context itself works. Moving the owner does
  // not move the context, so `gl` stays valid.
  if (first) {
    gpu.gl = std::move(first);
    gpu.state = ToolGpu::State::Ready;
  }
  auto layer = compositor::create_tool_layer(gl->gpu(), gl->api(), std::move(*surface), width, height);
  if (!layer) {
    kWindowToolsLog.warn("window tools: layer surface: {}", layer.error().message());
    return nullptr;
  }
  return std::make_unique<GlLayer>(std::move(*layer));
}

}  // namespace

std::unique_ptr<LayerDrawing> drawing_of(std::unique_ptr<compositor::ToolLayer> layer) {
  return std::make_unique<GlLayer>(std::move(layer));
}

void set_layer_released_handler(LayerReleasedHandler handler) {
  auto& slot = released_slot();
  const std::lock_guard lock(slot.mutex);
  slot.handler = std::move(handler);
}

void run_window_tools(std::shared_ptr<AppState> state, core::Receiver<WindowToolsMessage> receiver,
                      std::function<void(std::uint64_t key)> layer_released, std::function<void()> publish_session,
                      std::function<void(Toast)> toast) {
  // Declared before the env and the runtime because the env's functions hold references to it, so
  // it has to be destroyed after them.
  ToolGpu gpu;
  WindowToolsEnv env;
  env.state = std::move(state);
  env.make_layer = [&gpu](std::uint64_t key, unsigned long window, std::uint32_t w, std::uint32_t h) {
    return make_gl_layer(gpu, key, window, w, h);
  };
  env.flush = [&gpu] {
    // Until a first surface exists there is no context, and so nothing to flush.
    if (gpu.gl) gpu.gl->gpu()->flush_x11();
  };
  env.layer_released = std::move(layer_released);
  env.publish_session = std::move(publish_session);
  env.toast = std::move(toast);
  {
    // The block ends the runtime's life before the context is reset, since a layer's surface must
    // be released while its context still exists.
    WindowToolsRuntime runtime;
    window_tools_loop(runtime, receiver, env);
    release_all_layers(runtime, env);
  }
  // Every layer is gone: the context goes last.
  gpu.gl.reset();
}

void window_tools_thread(const AppHandle& app, core::Receiver<WindowToolsMessage> receiver) {
  // Without an app or its state, both callbacks stay empty and a null state is handed on.
  auto state = app ? app->try_state<AppState>() : nullptr;
  std::function<void()> publish;
  std::function<void(Toast)> toast;
  if (app && state) {
    // Built before the call below moves `state` away.
    publish = commands::session_publisher(app, *state);
    toast = [app](Toast t) { (void)emit_toast(app->events(), std::move(t)); };
  }
  run_window_tools(std::move(state), std::move(receiver), post_layer_released, std::move(publish), std::move(toast));
}

}  // namespace brelvano::app::window_tools
