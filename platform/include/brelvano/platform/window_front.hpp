#pragma once

// Bringing another application's window to the front: the platform step of
// bring to front. It asks the window manager to activate the window and reads
// back what the manager did. Blocking; any thread but the main one.

#include <cstdint>
#include <expected>
#include <string>

#include "brelvano/capture/window_server.hpp"
#include "brelvano/platform/error.hpp"
#include "brelvano/platform/window_resize.hpp"

namespace brelvano::platform {

// Why only the application came forward, not the exact window.
enum class AppOnlyReason : std::uint8_t {
  NotTrusted,  // the program may not act on other windows, so no window is picked
  NoMatch,     // another window of the application is the active one
  Refused,     // the manager made none of the application's windows active
};

struct FrontOutcome {
  enum class Kind : std::uint8_t { Window, AppOnly };
  Kind kind = Kind::Window;
  AppOnlyReason reason = AppOnlyReason::NoMatch;  // AppOnly only

  static FrontOutcome window() { return {Kind::Window, AppOnlyReason::NoMatch}; }
  static FrontOutcome app_only(AppOnlyReason r) { return {Kind::AppOnly, r}; }
  // "Window", "AppOnly(NotTrusted)", "AppOnly(NoMatch)", "AppOnly(Refused)".
  std::string debug_string() const;
  bool operator==(const FrontOutcome&) const = default;
};

// Activates the window (which also de-iconifies and raises it) and waits, reading
// the active window, up to 7 times 100 ms for it to become the active one: the
// window gives Window; another window of its process AppOnly(NoMatch); none of
// its process's AppOnly(Refused). Untrusted, it activates and answers
// AppOnly(NotTrusted) without waiting. A window the server does not know is Gone;
// an activation the server refuses is logged, and the reading decides.
std::expected<FrontOutcome, WindowFrontError> front_window(capture::WindowServer& server,
                                                           capture::WindowId window,
                                                           const Sleeper& sleep = sleep_whole);

}  // namespace brelvano::platform
