#pragma once

// The one handler of the window-tools panels' events, on the main thread: toolbar buttons
// change the shared tool state and the armed window, Escape, a click outside, a hidden or
// destroyed layer disarm, and the layers' own events go on to the "window-tools" thread.
// It never blocks: ink commands and events to Studio run as blocking-pool jobs.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "brelvano/app/emitters.hpp"
#include "brelvano/app/shell.hpp"
#include "brelvano/platform/window_tool_event.hpp"
#include "brelvano/platform/window_tools_types.hpp"
#include "runtime/session/tool_state.hpp"

namespace brelvano::app::window_tools {

struct DisarmReason {
  enum class Kind : std::uint8_t { Escape, OutsideClick, Gone };
  Kind kind = Kind::Gone;
  std::uint64_t key = 0;
};
// "Escape { key: 12 }"
std::string debug_form(const DisarmReason& reason);

// What the handler may hand to the blocking pool.
struct WindowToolsJob {
  enum class Kind : std::uint8_t { Undo, Clear, EmitToolState, NoCompositorNotice };
  Kind kind = Kind::Undo;
  ToolState tool;  // EmitToolState
};

struct WindowToolsHandlerEnv {
  std::function<void(WindowToolsMessage)> notify;  // into the window-tools thread
  std::function<void(std::optional<std::uint64_t> armed, const ToolState& tool)> sync_panels;
  std::function<void()> wake_follower;
  std::function<void(WindowToolsJob)> run_job;
};

// The panels' shared tool state as the panel sync takes it.
platform::WindowToolsConfig tool_config_of(const ToolState& tool);

void on_window_tools_event(const WindowToolsHandlerEnv& env, std::uint64_t key, platform::WindowToolEvent event);

// Gives up the armed window when it is the reason's; true when it was.
bool disarm_window_tools(const WindowToolsHandlerEnv& env, DisarmReason reason);

// Main thread: installs the handler for the program (the set-up's tools step, before the
// thread starts), the layer-released notice and the tool state's push to the panels.
void install_window_tools_handler(const AppHandle& app);

// Copies the armed window and the tool state, then syncs the panels on the main thread; a
// post that fails is dropped.
void push_tool_state_to_main_thread();

}  // namespace brelvano::app::window_tools
