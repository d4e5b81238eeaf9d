#pragma once

// Bringing a source's window to the front: Studio's command (answers, shows
// nothing), the menu-bar menu's "Bring to front" items and the highlight tab's
// action (both tell the user through toasts). Every path blocks for the
// window manager's answer, so it runs as a blocking job, never on the main
// thread.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "brelvano/app/command_error.hpp"
#include "brelvano/platform/window_front.hpp"
#include "runtime/session/session_env.hpp"

namespace brelvano::app {

struct BringToFrontResult {
  std::uint32_t source = 0;
  bool window_raised = false;       // the exact window came to the front
  bool needs_accessibility = false;  // the program may not pick out windows
  bool operator==(const BringToFrontResult&) const = default;
};

// {"source":…,"windowRaised":…,"needsAccessibility":…}
std::string bring_to_front_json(const BringToFrontResult& result);

// The source's application name, or "the app" when it is blank or "Unknown".
std::string front_label(std::string_view app_name);

// The toast for an outcome that brought only the application forward.
std::string front_notice_message(std::string_view label, platform::AppOnlyReason reason);

// Resolves the source, refuses test patterns, brings its window forward and turns the
// outcome into the reply; with `notices` on, an application-only outcome is toasted (the
// missing-permission hint once per run). Records the usage event before acting. Takes the
// session lock only for copies; call with no lock held.
std::expected<BringToFrontResult, CommandError> bring_window_to_front_blocking(
    const SessionEnv& env, std::uint32_t source, bool notices,
    const platform::Sleeper& sleep = platform::sleep_whole);

// The menu-bar menu's job for its "front:{id}" item: notices on; a failure is logged
// and toasted as an error.
void front_menu_job(const SessionEnv& env, std::uint32_t source);

// The command: the blocking job on the runtime's blocking pool, awaited without a
// deadline of its own (the job's waits bound it).
std::expected<BringToFrontResult, CommandError> run_bring_to_front_job(const SessionEnv& env,
                                                                      std::uint32_t source);

}  // namespace brelvano::app
