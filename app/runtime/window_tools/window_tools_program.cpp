// The window-tools handler as the program installs it: its messages go into the window-tools
// channel, its panel syncs to the platform's panels, its jobs to the blocking pool.

#include <exception>
#include <mutex>

#include "brelvano/app/task_runtime.hpp"
#include "brelvano/platform/main_thread.hpp"
#include "brelvano/platform/window_highlight.hpp"
#include "brelvano/platform/window_tool_delivery.hpp"
#include "commands/ink.hpp"
#include "runtime/session/session_ops.hpp"
#include "runtime/window_tools/log.hpp"
#include "runtime/window_tools/window_tools_handler.hpp"
#include "runtime/window_tools/window_tools_thread.hpp"

namespace brelvano::app::window_tools {
namespace {

constexpr const char* kNoCompositorToast =
    "Your ink shows in Brelvano Presenter, but not over your windows: drawing on the desktop needs a compositing "
    "manager.";

// Gives the words the log lines below use for a job. The return after the switch serves a value
// that is none of the enumerators.
const char* job_name(WindowToolsJob::Kind kind) {
  switch (kind) {
    case WindowToolsJob::Kind::Undo: return "undo";
    case WindowToolsJob::Kind::Clear: return "clear";
    case WindowToolsJob::Kind::EmitToolState: return "tool state";
    case WindowToolsJob::Kind::NoCompositorNotice: return "notice";
  }
  return "job";
}

// Runs on a pool thread. The locked pointer keeps the shell alive until the job ends; a job that
// starts after the shell is gone does nothing.
void run_job(const std::weak_ptr<Shell>& weak, const WindowToolsJob& job) {
  const auto app = weak.lock();
  if (!app) return;
  switch (job.kind) {
    // Undo and Clear publish their own outcome; a failure here tells nobody more.
    case WindowToolsJob::Kind::Undo: (void)undo_ink(app); return;
    case WindowToolsJob::Kind::Clear: (void)clear_all_ink(app); return;
    case WindowToolsJob::Kind::EmitToolState:
      // Without a session environment nothing is emitted. What goes out is the copy the job
      // carries, not the tool state at the time the job runs.
      if (auto env = session_env(app)) emit_tool_state(*env, job.tool);
      return;
    case WindowToolsJob::Kind::NoCompositorNotice:
      (void)emit_toast(app->events(), Toast{ToastLevel::Info, kNoCompositorToast});
      return;
  }
}

WindowToolsHandlerEnv program_env(const AppHandle& app) {
  // The env ends up inside the handler the platform holds, so a strong handle here would keep the
  // shell alive for as long as that handler is installed.
  std::weak_ptr<Shell> weak = app;
  WindowToolsHandlerEnv env;
  env.notify = [](WindowToolsMessage message) { notify_window_tools(std::move(message)); };
  env.sync_panels = [](std::optional<std::uint64_t> armed, const ToolState& tool) {
    platform::sync_window_tools_panels(armed, tool_config_of(tool));
  };
  env.wake_follower = [] {
    // The hook is read at each call, so one that is set after this env was built is still used,
    // and an empty one is skipped.
    if (auto wake = tool_state_hooks().wake_highlight_follow) wake();
  };
  env.run_job = [weak](WindowToolsJob job) {
    // Copied before `job` moves into the task, because the warning after the submit still has to
    // name it.
    const auto kind = job.kind;
    const bool queued = task_runtime().blocking_pool().submit([weak, job = std::move(job)] {
      // An exception must not leave a pool thread.
      try {
        run_job(weak, job);
      } catch (const std::exception& error) {
        kWindowToolsLog.warn("window tools: {} failed: {}", job_name(job.kind), error.what());
      } catch (...) {
        kWindowToolsLog.warn("window tools: {} failed: {}", job_name(job.kind), "internal error");
      }
    });
    // A refused job is dropped after this warning; nothing queues it again.
    if (!queued) kWindowToolsLog.warn("window tools: {}: no thread could take the job", job_name(kind));
  };
  return env;
}

}  // namespace

void push_tool_state_to_main_thread() {
  std::optional<std::uint64_t> armed;
  ToolState tool;
  {
    auto& shared = window_tools_shared();
    // One lock covers both copies, so the armed window and the tool state belong to the same
    // moment. It is released before the post, and the posted task works on the copies alone, so
    // the main thread need not take this lock to sync the panels.
    const std::lock_guard lock(shared.lock);
    armed = shared.armed;
    tool = shared.tool;
  }
  // Dropped when there is no main loop to take it: the next push catches up.
  (void)platform::post_to_main(
      [armed, tool] { platform::sync_window_tools_panels(armed, tool_config_of(tool)); });
}

void install_window_tools_handler(const AppHandle& app) {
  // The handler owns its env by value, so the env lasts as long as the installed handler. The
  // window id is unwrapped here to the plain key that the handler and its messages use; the
  // released notice below wraps it again.
  platform::set_window_tool_handler(
      [env = program_env(app)](platform::WindowId window, platform::WindowToolEvent event) {
        on_window_tools_event(env, window.value, std::move(event));
      });
  set_layer_released_handler([](std::uint64_t key) { platform::layer_window_released(platform::WindowId{key}); });
  set_push_tool_state_hook(push_tool_state_to_main_thread);
}

}  // namespace brelvano::app::window_tools
