#pragma once

// The steps every window-size path shares: asking for the permission to act on other
// windows, resizing a window while remembering the frame it had before, and putting a
// window back to that frame. All of them block for the window manager; call them from a
// blocking job with no lock held (resize_and_remember takes resize_lock itself,
// restore_window_frame expects the caller to hold it).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/command_error.hpp"
#include "brelvano/app/logging.hpp"
#include "brelvano/platform/window_resize.hpp"
#include "runtime/session/session_env.hpp"

namespace brelvano::app {

inline constexpr LogTarget kWindowSizeLog{"brelvano_app_lib::runtime::window_size"};

// The window server the state was built with, or one that sees no windows.
capture::SharedWindowServer window_server_of(const AppState& state);

// Whether a window-size action may go on. Untrusted: the first caller to set
// accessibility_requested shows the prompt; every caller sends accessibility_state_changed
// and, when still untrusted, fails with accessibilityDenied naming `who`. A trusted
// program goes on and sends nothing.
std::expected<void, CommandError> check_accessibility(const SessionEnv& env, std::string_view who);

// Removes and returns the first record of `source`.
std::optional<SavedFrame> take_saved_frame(std::vector<SavedFrame>& frames, std::uint32_t source);

// Replaces `source`'s memory under the auto_fit lock.
void set_fit_memory(AppState& state, std::uint32_t source, FitMemory memory);
std::uint64_t auto_fit_generation(AppState& state);

// A session ended after the action read the window-size epoch: nothing was touched.
struct SessionEnded {
  friend bool operator==(SessionEnded, SessionEnded) = default;
};
using ResizeFailure = std::variant<SessionEnded, platform::WindowResizeError>;

// The window as the resize needs it.
struct ResizeSubject {
  std::uint32_t source = 0;
  capture::WindowId window = 0;
  std::int32_t pid = 0;
  std::optional<std::string> wm_class;
  std::string label;
};

// Under resize_lock: refuses once the epoch moved past `epoch`; resizes to `target`;
// records the frame from before the first resize of this window (a record of another
// window of the source is replaced); and, when the application held its window to
// another size, tries once more at the asked aspect inside `screen`'s visible frame.
// Returns the frame the window ended with.
std::expected<core::Rect, ResizeFailure> resize_and_remember(AppState& state, const ResizeSubject& subject,
                                                             const core::Rect& target,
                                                             const platform::ScreenFrame& screen,
                                                             std::uint64_t epoch,
                                                             const platform::Sleeper& sleep = platform::sleep_whole);

// Puts the window back to the record's frame. X reuses window ids, so the id must still be
// a window whose pid (when both are known) and WM_CLASS match the record; otherwise Gone
// and nothing moves. The caller holds resize_lock.
std::expected<capture::WindowFrame, platform::WindowResizeError> restore_window_frame(
    AppState& state, const SavedFrame& saved, const platform::Sleeper& sleep = platform::sleep_whole);

core::Rect to_rect(const capture::WindowFrame& frame);
capture::WindowFrame to_window_frame(const core::Rect& rect);

}  // namespace brelvano::app
