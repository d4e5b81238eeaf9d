#pragma once

#include "brelvano/app/shell.hpp"
#include "brelvano/app/startup_error.hpp"

#include <chrono>
#include <expected>
#include <string>
#include <vector>

namespace brelvano::app {

inline constexpr std::chrono::milliseconds kRestartDelay{200};

// `restart_app`: starts the detached thread "brelvano-restart" and returns at
// once; the error is the system's text when the thread cannot be created.
std::expected<void, StartupError> spawn_restart_thread(const AppHandle& app);

// Waits 200 ms, ends a running session, then restarts the application.
[[noreturn]] void restart_thread_body(const AppHandle& app);

// Has the shell end the event loop (the exit handling runs) and start
// `program` (this program's own file unless an update names its launcher) in
// place of this process. Never returns.
[[noreturn]] void restart_application(const AppHandle& app, std::string program = Shell::kRestartSelf);

// Replaces the process image with `program` and the given arguments: every
// descriptor above stderr is marked close-on-exec first. Returns only when the
// exec failed, with the system's text.
std::string exec_program(const std::string& program, const std::vector<std::string>& arguments);
// The same with the program at /proc/self/exe.
std::string exec_self(const std::vector<std::string>& arguments);

// Gives the application's bus name back before an exec, so the new image
// becomes the primary instance instead of handing its launch to the old one.
void release_application_name(const AppHandle& app);

}  // namespace brelvano::app
