#pragma once

// The poll tick in the running program: its hooks reach the app's event hub,
// the Presenter window on the main thread and the process's threads.

#include <memory>

#include "brelvano/app/shell.hpp"
#include "runtime/poll/poll_state.hpp"
#include "runtime/session/poll_worker.hpp"

namespace brelvano::app {

PollHooks program_poll_hooks(const AppHandle& app, const std::shared_ptr<AppState>& state);

// The ticks of one session's "session-poll" thread in the running program, with the hooks
// above and the draft's end; none without the application (tests that start sessions on
// fakes).
std::unique_ptr<PollTick> make_program_poll_tick(const AppHandle& app, const std::shared_ptr<AppState>& state);

}  // namespace brelvano::app
