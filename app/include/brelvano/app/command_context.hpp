#pragma once
// What a command body is handed: the shared state, the host's services and its reply form.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "brelvano/app/command_error.hpp"

namespace brelvano::app {

struct AppState;
class Shell;
class EventHub;
struct SessionPublishSteps;

// The dispatcher's view of the running program.
class DispatchHost {
 public:
  virtual ~DispatchHost() = default;
  // The shared state once the set-up step has handed it to the shell; nullptr before.
  virtual std::shared_ptr<AppState> app_state() = 0;
  virtual bool app_state_ready() { return app_state() != nullptr; }
  // Runs an asynchronous command's task on the command pool; never blocks the caller.
  virtual void spawn(std::move_only_function<void()> task) = 0;
  // Where events to Studio and to the in-process listeners go.
  virtual EventHub& events() = 0;
  // The steps every session publish runs (installed by the parts that own them).
  virtual const SessionPublishSteps& session_steps() = 0;
  // The shell's application handle; none in tests without a shell.
  virtual std::shared_ptr<Shell> app_handle() { return nullptr; }
};

struct CommandContext {
  DispatchHost& host;
  std::shared_ptr<AppState> state;  // set for the commands that read the shared state
  std::string_view command;
  std::shared_ptr<Shell> app;  // the application handle, when a shell runs
};

// A body's answer: the result as JSON text ("null" for none), or its error.
using CommandReply = std::expected<std::string, CommandError>;

// The answer of a body that belongs to a part of the program not built yet.
CommandError not_built_yet(std::string_view command);

}  // namespace brelvano::app
