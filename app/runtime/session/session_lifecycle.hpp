#pragma once

// Starting, attaching the Presenter to, and ending a session; sources in and out.
//
// A stop wins over a start: every teardown raises `Runtime::generation` under the runtime
// lock while it takes the canvas and the poll thread out, and again when it installs the new
// idle session. A start or an attach reads the generation when it begins and compares it,
// under the same lock, before each hand-over into the runtime block; when it moved it closes
// what it made and fails with noSession.
//
// Every operation here blocks (canvas openings, joins, the main thread's window work): run
// them on the command pool or a worker thread with no lock held, never on the main thread,
// except teardown_session at quit (see there).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brelvano/app/command_error.hpp"
#include "brelvano/app/session_state.hpp"
#include "brelvano/core/session.hpp"
#include "brelvano/platform/error.hpp"
#include "runtime/session/session_env.hpp"

namespace brelvano::app {

// What a session start is given for one window besides its id (a combo's saved blur).
struct SourceSetup {
  std::vector<core::InitialBlurRegion> regions;
  std::optional<core::BlurStyle> whole_blur;
};

inline constexpr const char* kPresenterName = "Brelvano Presenter";

// Application name and title from the last window listing; "Unknown" and "" otherwise.
std::pair<std::string, std::string> lookup_window_names(AppState& state, capture::WindowId window);

// The session-start step shared by start_session and the combo start. `setups` may be
// shorter than `windows`.
std::expected<SessionState, CommandError> start_session_core(const SessionEnv& env,
                                                             std::span<const capture::WindowId> windows,
                                                             std::span<const capture::WindowId> hidden, bool present,
                                                             std::optional<core::LayoutKind> layout,
                                                             std::vector<SourceSetup> setups = {});

// Takes over the Presenter window already open (a standby from call detection, or one kept
// blank by the last stop), resized to the output size when call detection opened it at
// another size.
void adopt_standby_presenter(const SessionEnv& env, std::uint32_t width, std::uint32_t height);

// Go Live: a Presenter for the running draft, or a new canvas with one.
std::expected<SessionState, CommandError> attach_presenter(const SessionEnv& env, bool live);

// Every stop. `may_keep_presenter` is false only when the user closed the Presenter window.
std::expected<void, CommandError> stop_session_core(const SessionEnv& env, bool may_keep_presenter);
std::expected<void, CommandError> await_stop_session(const SessionEnv& env);

// Ends the session: restores resized windows (when the settings ask), stops the poll
// thread and every capture, keeps the Presenter blank or closes the canvas, installs a new
// idle session. Publishes nothing. Never throws; a failing step is logged and the next one
// runs. At quit it runs on the main thread: nothing it waits for needs the main thread
// without a deadline.
void teardown_session(AppState& state, bool keep_presenter) noexcept;

// The Presenter's close handler's task: a draft loses only its Presenter window, any other
// session stops and closes it.
void presenter_close_task(const SessionEnv& env);

// Sources in and out.
std::expected<core::SessionSource, CommandError> add_source_core(const SessionEnv& env, capture::WindowId window,
                                                                 std::optional<core::BlurStyle> whole_blur);
std::expected<void, CommandError> remove_source_core(const SessionEnv& env, std::uint32_t source);
// A draft without sources ends: end_empty_draft spawns the task when the session looks so.
void end_empty_draft(const SessionEnv& env);
void end_empty_draft_task(const SessionEnv& env);

// What restores a resized window's frame (window fitting installs it). Without one, saved
// frames are dropped and windows keep the size the program gave them. Called under
// resize_lock; returns the frame the window has now, or why it could not be moved back.
using RestoreWindowFrame =
    std::function<std::expected<capture::WindowFrame, platform::WindowResizeError>(AppState&, const SavedFrame&)>;
void install_restore_window_frame(RestoreWindowFrame restore);
// The installed step (empty when none is).
RestoreWindowFrame installed_restore_window_frame();

// The hooks of the session's own part of the program: the Presenter's close task and the
// publish step's placement refresh. Main thread, at set-up.
void install_session_hooks(const AppHandle& app);

}  // namespace brelvano::app
