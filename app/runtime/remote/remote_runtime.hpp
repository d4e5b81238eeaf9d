#pragma once

// The floating remote kept in step with the program: the "remote" thread that builds its
// view, the main-thread step that shows, fills, places and hides it, and its start-up.

#include "brelvano/app/shell.hpp"
#include "runtime/remote/remote_state.hpp"

namespace brelvano::app {
struct AppState;
}

namespace brelvano::app::remote {

// Main thread: decides whether the remote is shown and carries it out. Called elsewhere it
// posts itself there (schedule_apply_floating_remote).
void apply_floating_remote(const AppHandle& app);
// Posts the apply step to the main thread; a refused post is logged at debug level
// "remote: main thread unavailable: {}".
void schedule_apply_floating_remote(const AppHandle& app);

// One round's view: the settings, the call's flag and the session, with the front-most
// shared window looked up when `front_tracking` is set; the nudge is the caller's.
PublishedView build_remote_round(AppState& state, bool in_call, bool front_tracking);

// The body of the thread "remote": never returns.
void remote_thread(const AppHandle& app);

// Main thread, once at set-up: the saved position, the panel's callbacks, Studio's
// observers and window handler.
void start_floating_remote(const AppHandle& app);

// Main thread: a shown remote becomes hidden by the user, a hidden one shown by the user;
// logs "floating remote toggled: {}".
void toggle_floating_remote_on_main(const AppHandle& app);

// A Studio observer code (platform::StudioEvent) on the main thread.
void remote_studio_observer_handler(const AppHandle& app, std::uint8_t code);

// The panel's drop at (x, y): kept in memory, written to remote.json on the blocking pool.
void remember_remote_position(float x, float y);

}  // namespace brelvano::app::remote
