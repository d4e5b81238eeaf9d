#pragma once

// One tick of the session's poll worker, run every 100 ms while a session
// exists: hands the on-screen list to the highlight follower, removes sources
// whose windows closed, tells Studio once when a source loses the capture
// permission, tracks related windows, publishes the pointer-hit list, follows
// the frontmost window into the active source, applies a changed output live,
// and every tenth tick asks the main thread to check the Presenter's sharing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "brelvano/app/shell.hpp"
#include "runtime/poll/poll_state.hpp"
#include "runtime/session/poll_pacing.hpp"

namespace brelvano::app {

// The canvas size and frame rate the settings ask for now.
OutputSize output_from_settings(const AppState& state);

// A poll state for a session that starts now: the output from the settings,
// this process's id, nothing tracked yet.
PollState make_poll_state(std::shared_ptr<AppState> state, PollHooks hooks);

// Tick step 5: every source of the copy whose status is "closed" leaves the
// session in session order, each with its own publication; one that a
// command removed first is only a debug line.
void remove_closed_sources(PollState& poll, std::span<const SourceCopy> sources);

// One tick. Every failure inside it is handled or logged inside it. Call with
// no lock held.
void poll_tick(PollState& poll);

// The thread's exit steps: every related stream stops and the pointer-hit
// list is emptied.
void finish_poll(PollState& poll);

}  // namespace brelvano::app
