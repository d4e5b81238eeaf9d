#pragma once

// Carrying out the standby machine's actions on the call-detect thread: a
// Presenter attached to a running draft, or a canvas with its Presenter at the
// output size at idle, ordered behind the user's windows; and closing them
// again. Also what the machine reads of the Presenter each iteration.

#include <memory>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/shell.hpp"
#include "runtime/call/call_runtime.hpp"
#include "runtime/session/session_env.hpp"

namespace brelvano::app {

struct StandbyEnv {
  std::shared_ptr<AppState> state;
  std::shared_ptr<CallRuntime> runtime;
  // Standby openings: the Presenter behind other windows, never focused.
  std::shared_ptr<CanvasOpener> canvases;
};

// The program's standby openings through `app`.
std::shared_ptr<CanvasOpener> standby_canvas_opener(AppHandle app);

struct PresenterFlags {
  // Live or paused, or a Presenter or a session start being opened.
  bool busy = false;
  // A canvas with a Presenter window, or the one a teardown keeps; false while busy.
  bool presenter_open = false;
  friend bool operator==(const PresenterFlags&, const PresenterFlags&) = default;
};

// Under the runtime lock, the session lock inside it.
PresenterFlags read_presenter_flags(AppState& state);

// True when a standby Presenter is open or was already there, false when nothing opened.
// Blocks until the opening has finished.
bool open_standby(const StandbyEnv& env);
void close_standby(const StandbyEnv& env);

}  // namespace brelvano::app
