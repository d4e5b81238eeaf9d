#pragma once

// From the process entry to the running main loop, and the way out.

#include "brelvano/app/shell.hpp"
#include "brelvano/app/startup_error.hpp"

#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace brelvano::app {

struct ShellBuilder {
  std::vector<std::unique_ptr<ShellPlugin>> plugins;
  std::function<std::expected<void, StartupError>(const AppHandle&)> setup;
  RunEventHandler run_event;
};

// The process entry: keeps the arguments for a restart, then `run`.
[[noreturn]] void run_app_main(int argc, char** argv);

// Logging, the shell with its plug-ins and hooks, the compiled configuration
// on its own thread, the build (the set-up step runs in it), the main loop.
// Ends the process with the loop's exit code.
[[noreturn]] void run();

// The run-event handler: a second launch shows Studio; the loop's end runs
// the exit handling.
void on_app_run_event(const AppHandle& app, RunEvent event);
// Logs "Brelvano quitting", ends the session, flushes usage events (at most 2.2 s).
void on_app_exit(const AppHandle& app);

// Test programs only: a change to the built context before the shell is built from it.
// The shipped program never sets one.
using ContextAdjuster = void (*)(GeneratedContext& context);
void set_context_adjuster(ContextAdjuster adjust);

// The process-wide handle once the shell exists (null before).
AppHandle current_app();

}  // namespace brelvano::app
