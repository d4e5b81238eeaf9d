#pragma once

// The poll tick in the running program: its hooks reach the app's event hub,
// the Presenter window on the main thread and the process's threads.

#include <memory>

#include "brelvano/app/shell.hpp"
#include "runtime/poll/poll_state.hpp"

namespace brelvano::app {

PollHooks program_poll_hooks(const AppHandle& app, const std::shared_ptr<AppState>& state);

}  // namespace brelvano::app
