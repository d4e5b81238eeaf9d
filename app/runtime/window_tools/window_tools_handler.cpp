/*
 * Turns toolbar and layer events into changes of the shared tool state, messages for the drawing
 * thread and jobs. The shared state holds the current tool and the one armed layer. It is changed
 * under its lock, then copies go to the panels and the other receivers after the lock is released.
 * Escape, outside clicks and vanishing layers pass through disarm_window_tools, which acts only if
 * the event's layer is still the armed one.
 */
#include "runtime/window_tools/window_tools_handler.hpp"

#include <fmt/format.h>

#include <mutex>
#include <set>

#include "runtime/window_tools/log.hpp"

namespace brelvano::app::window_tools {
namespace {

using platform::LayerEvent;
using platform::ToolbarAction;

// Main thread: the layers made without a drawing surface (no compositing manager), and
// whether this run has said so once.
struct SurfaceNotice {
  std::set<std::uint64_t> without_surface;
  bool told = false;
};
SurfaceNotice& surface_notice() {
  // Each thread would get its own copy, so the notice works without a lock as long as its callers
  // stay on one thread.
  thread_local SurfaceNotice notice;
  return notice;
}

void run(const WindowToolsHandlerEnv& env, WindowToolsJob job) {
  // Callbacks are optional; without one the job is dropped.
  if (env.run_job) env.run_job(std::move(job));
}

void notify(const WindowToolsHandlerEnv& env, WindowToolsMessage message) {
  if (env.notify) env.notify(std::move(message));
}

void on_toolbar(const WindowToolsHandlerEnv& env, std::uint64_t key, const ToolbarAction& action) {
  kWindowToolsLog.info("window tools: toolbar {} on {}", platform::debug_form(action), key);
  using Kind = ToolbarAction::Kind;
  // Undo and Clear change neither the tool nor the armed layer, so they skip the shared state and
  // the panel update.
  if (action.kind == Kind::Undo) return run(env, {WindowToolsJob::Kind::Undo, {}});
  if (action.kind == Kind::Clear) return run(env, {WindowToolsJob::Kind::Clear, {}});
  ToolState tool;
  std::optional<std::uint64_t> armed;
  {
    auto& shared = window_tools_shared();
    const std::lock_guard lock(shared.lock);
    switch (action.kind) {
      case Kind::Pick:
        shared.tool.tool = action.tool;
        // Choosing Move disarms whichever layer was armed. Any other tool arms this one and so
        // takes the tools from the layer that had them.
        shared.armed = action.tool == ToolKind::Move ? std::nullopt : std::optional<std::uint64_t>(key);
        break;
      case Kind::Color:
        shared.tool.color = action.color;
        // These three tools are swapped for the pen when a colour is picked; other tools stay
        // selected. Either way the colour choice arms this layer.
        if (shared.tool.tool == ToolKind::Move || shared.tool.tool == ToolKind::Laser ||
            shared.tool.tool == ToolKind::Blur) {
          shared.tool.tool = ToolKind::Pen;
        }
        shared.armed = key;
        break;
      // The two toggles change how a tool behaves and leave the armed layer as it is.
      case Kind::ToggleFading: shared.tool.fading = !shared.tool.fading; break;
      case Kind::ToggleBlurStyle:
        shared.tool.blurStyle =
            shared.tool.blurStyle == core::BlurStyle::Blur ? core::BlurStyle::SolidFill : core::BlurStyle::Blur;
        break;
      default: break;
    }
    // Copied under the lock, so the panels, the message and the job below agree with one another.
    tool = shared.tool;
    armed = shared.armed;
  }
  if (env.sync_panels) env.sync_panels(armed, tool);
  // Sent even if the armed layer did not change; the receiver ignores a repeat.
  notify(env, WindowToolsMessage(WindowToolsMessage::Kind::Armed, armed));
  run(env, {WindowToolsJob::Kind::EmitToolState, tool});
  // Arming a layer that cannot show ink: once per run, say where the ink shows.
  auto& notice = surface_notice();
  if (armed && !notice.told && notice.without_surface.contains(*armed)) {
    notice.told = true;
    kWindowToolsLog.info("window tools: no compositing manager; desktop ink shows only in Brelvano Presenter");
    run(env, {WindowToolsJob::Kind::NoCompositorNotice, {}});
  }
}

void on_layer(const WindowToolsHandlerEnv& env, std::uint64_t key, LayerEvent event) {
  using Kind = LayerEvent::Kind;
  switch (event.kind) {
    case Kind::Input:
      // Escape is handled here and not passed on as input; the drawing thread learns of it through
      // the Armed message.
      if (event.input.kind == platform::LayerInput::Kind::Escape) {
        disarm_window_tools(env, {DisarmReason::Kind::Escape, key});
      } else {
        notify(env, WindowToolsMessage::input(key, std::move(event.input)));
      }
      return;
    case Kind::OutsideClick: disarm_window_tools(env, {DisarmReason::Kind::OutsideClick, key}); return;
    case Kind::Created: {
      std::optional<unsigned long> window;
      if (event.info.surface) window = event.info.surface->x_window;
      // Both branches update the set, so a key created again with a different outcome does not
      // keep its old entry.
      if (window) {
        surface_notice().without_surface.erase(key);
      } else {
        surface_notice().without_surface.insert(key);
      }
      notify(env, WindowToolsMessage::created(key, window, event.info.geometry));
      return;
    }
    case Kind::Resized: notify(env, WindowToolsMessage::resized(key, event.geometry)); return;
    case Kind::Visible: notify(env, WindowToolsMessage::visible(key, event.visible)); return;
    case Kind::Hidden: disarm_window_tools(env, {DisarmReason::Kind::Gone, key}); return;
    case Kind::Destroyed:
      // Disarming comes first, so the drawing thread is told to drop the tools before it is told
      // that the layer is gone.
      disarm_window_tools(env, {DisarmReason::Kind::Gone, key});
      surface_notice().without_surface.erase(key);
      notify(env, WindowToolsMessage::destroyed(key));
      return;
  }
}

}  // namespace

std::string debug_form(const DisarmReason& reason) {
  const char* name = reason.kind == DisarmReason::Kind::Escape         ? "Escape"
                     : reason.kind == DisarmReason::Kind::OutsideClick ? "OutsideClick"
                                                                       : "Gone";
  return fmt::format("{} {{ key: {} }}", name, reason.key);
}

platform::WindowToolsConfig tool_config_of(const ToolState& tool) {
  // Copies field by field, so a new tool setting reaches the toolbar only once it is added here
  // too.
  platform::WindowToolsConfig config;
  config.fading = tool.fading;
  config.blur_style = tool.blurStyle;
  config.tool = tool.tool;
  config.ink_color = tool.color;
  return config;
}

void on_window_tools_event(const WindowToolsHandlerEnv& env, std::uint64_t key, platform::WindowToolEvent event) {
  if (event.kind == platform::WindowToolEvent::Kind::Toolbar) {
    on_toolbar(env, key, event.toolbar);
  } else {
    on_layer(env, key, std::move(event.layer));
  }
}

// Returns true only when this call took the tools away. Repeated events for one layer, such as
// Hidden followed by Destroyed, therefore notify once.
bool disarm_window_tools(const WindowToolsHandlerEnv& env, DisarmReason reason) {
  ToolState tool;
  {
    auto& shared = window_tools_shared();
    const std::lock_guard lock(shared.lock);
    // An empty value also differs from the key, so this covers both nothing armed and another
    // layer armed. A late event from an old layer cannot disarm its successor.
    if (shared.armed != reason.key) return false;
    shared.armed.reset();
    // The selected tool is kept; disarming clears only which layer holds it.
    tool = shared.tool;
  }
  kWindowToolsLog.info("window tools: disarmed ({})", debug_form(reason));
  if (env.sync_panels) env.sync_panels(std::nullopt, tool);
  notify(env, WindowToolsMessage(WindowToolsMessage::Kind::Armed, std::nullopt));
  if (env.wake_follower) env.wake_follower();
  return true;
}

}  // namespace brelvano::app::window_tools
