// Bodies of this area's commands, then their table (session.cpp's head shows a row's
// shape).
#include "commands/window_size.hpp"

#include <exception>

#include "brelvano/app/task_runtime.hpp"
#include "commands/system.hpp"
#include "runtime/window_front/window_front.hpp"
#include "runtime/window_size/accessibility_request.hpp"
#include "runtime/window_size/fit_all.hpp"
#include "runtime/window_size/restore_all.hpp"
#include "runtime/window_size/window_size_action.hpp"
#include "runtime/window_size/window_size_state.hpp"

namespace brelvano::app::commands {
namespace {

// The jobs' own waits bound them.

std::expected<SessionEnv, CommandError> window_size_env(CommandContext& ctx) {
  // The functions below can be called without going through the table and its `need_state`, so a
  // missing state is turned into an error here before anything uses it.
  if (!ctx.state) return std::unexpected(CommandError::internal("the application is not set up yet"));
  return session_env(ctx.state, ctx.app, ctx.host.events(), ctx.host.session_steps());
}

// Runs `job` on the blocking pool and waits for it; the runtime's failure carries no text,
// so what the job throws becomes the answer.
template <typename T, typename Job>
std::expected<T, CommandError> run_window_job(Job job) {
  // The result is nested: the outer layer belongs to the pool, the inner one is the job's own
  // value or `CommandError`. Keeping them apart lets a pool failure get its own text below.
  auto done = task_runtime().run_blocking(
      [job = std::move(job)]() -> std::expected<T, CommandError> {
        // Both handlers are needed: the first keeps the exception's text, the second catches
        // thrown values that do not derive from std::exception.
        try {
          return job();
        } catch (const std::exception& e) {
          return std::unexpected(CommandError::internal(e.what()));
        } catch (...) {
          return std::unexpected(CommandError::internal("internal error"));
        }
      },
      kNoDeadline);
  if (!done) {
    return std::unexpected(CommandError::internal(done.error() == BlockingError::not_started
                                                      ? "no thread could take the blocking job"
                                                      : "the blocking job failed"));
  }
  // Hands on the inner layer whole, so an error the job returned reaches the caller with its own
  // kind and text.
  return std::move(*done);
}

// Shared path of the three commands that act on one source. The environment is built on the
// calling thread, because it reads `ctx`; the job then works on its own copy and never touches
// `ctx`.
CommandReply window_size_command(CommandContext& ctx, std::uint32_t source, WindowSizeAction action) {
  auto env = window_size_env(ctx);
  if (!env) return std::unexpected(env.error());
  auto result = run_window_job<WindowSizeResult>(
      [env = *env, source, action] { return apply_window_size_action(env, source, action); });
  if (!result) return std::unexpected(std::move(result.error()));
  return window_size_result_json(*result);
}

}  // namespace

// This command and the next two differ only in the action they pass, so a change to the waiting or
// the error handling belongs in `window_size_command`.
CommandReply fit_window_to_cell(CommandContext& ctx, std::uint32_t source) {
  return window_size_command(ctx, source, WindowSizeAction::FitToCell);
}

CommandReply fit_window_sharp(CommandContext& ctx, std::uint32_t source) {
  return window_size_command(ctx, source, WindowSizeAction::Sharpest);
}

CommandReply restore_window_size(CommandContext& ctx, std::uint32_t source) {
  return window_size_command(ctx, source, WindowSizeAction::Restore);
}

// Answers with one report for the whole run; an error reply means that the environment, the pool
// or the job as a whole failed.
CommandReply fit_all_windows(CommandContext& ctx) {
  auto env = window_size_env(ctx);
  if (!env) return std::unexpected(env.error());
  auto report = run_window_job<FitReport>([env = *env] { return fit_all_windows_core(env, false); });
  if (!report) return std::unexpected(std::move(report.error()));
  return fit_report_json(*report);
}

// Follows the same steps as `fit_all_windows` and answers with the same report type, so the page
// can read both replies alike.
CommandReply restore_all_windows(CommandContext& ctx) {
  auto env = window_size_env(ctx);
  if (!env) return std::unexpected(env.error());
  auto report = run_window_job<FitReport>([env = *env] { return restore_all_windows_blocking(env); });
  if (!report) return std::unexpected(std::move(report.error()));
  return fit_report_json(*report);
}

// Does not go through `run_window_job`: the called function takes the environment directly and
// returns a result that already carries a `CommandError`.
CommandReply bring_window_to_front(CommandContext& ctx, std::uint32_t source) {
  auto env = window_size_env(ctx);
  if (!env) return std::unexpected(env.error());
  auto result = run_bring_to_front_job(*env, source);
  if (!result) return std::unexpected(std::move(result.error()));
  return bring_to_front_json(*result);
}

// Reads the state directly on the calling thread, with no pool job and no session environment,
// which is why it makes the null check itself.
CommandReply get_window_size_state(CommandContext& ctx) {
  if (!ctx.state) return std::unexpected(CommandError::internal("the application is not set up yet"));
  return window_size_state_json(window_size_state(*ctx.state));
}

CommandReply get_accessibility_permission(CommandContext& ctx) {
  // Windows are moved through the window manager, which needs no trust grant on X11.
  (void)ctx;
  // The inner quotes belong to the reply, which has to be a JSON string and not a bare word.
  return std::string("\"granted\"");
}

CommandReply request_accessibility_permission(CommandContext& ctx) {
  auto env = window_size_env(ctx);
  if (!env) return std::unexpected(env.error());
  // Spells out the wrapping of `run_window_job`, with one difference: a job that could not start
  // and a job that failed get the same text.
  auto job = task_runtime().run_blocking(
      [env = *env]() -> std::expected<capture::PermissionState, CommandError> {
        // The runtime's failure carries no text: what the job throws becomes the answer.
        try {
          return request_accessibility_permission_job(env);
        } catch (const std::exception& e) {
          return std::unexpected(CommandError::internal(e.what()));
        } catch (...) {
          return std::unexpected(CommandError::internal("internal error"));
        }
      },
      kNoDeadline);
  // Order matters: the pool's layer must be checked before `*job` may be opened, and the job's
  // layer before `**job` is read for the reply.
  if (!job) return std::unexpected(CommandError::internal("the blocking job failed"));
  if (!*job) return std::unexpected(std::move(job->error()));
  return json_string(capture::to_json_string(**job));
}

CommandReply open_accessibility_settings(CommandContext& ctx) {
  (void)ctx;
  return open_system_settings_pane("Accessibility");
}

// ---- The handler table (see session.cpp's head for the shape of a row)

namespace {
// A row that needs the state asks for it first, then reads its arguments into locals, and only
// then answers. The lambdas passed to `answer` capture those locals by reference, so an argument
// has to be read before the `answer` call that uses it.
constexpr CommandHandler kWindowSizeHandlers[] = {
    {CommandId::fit_window_to_cell,
     [](CommandCall& call) {
       call.need_state();
       // Read as an unsigned 32-bit number, the type of the source ids that key the stream and
       // frame maps in the application state.
       const auto source = call.arg<std::uint32_t>("source");
       call.answer([&](CommandContext& ctx) { return fit_window_to_cell(ctx, source); });
     }},
    {CommandId::fit_window_sharp,
     [](CommandCall& call) {
       call.need_state();
       const auto source = call.arg<std::uint32_t>("source");
       call.answer([&](CommandContext& ctx) { return fit_window_sharp(ctx, source); });
     }},
    {CommandId::restore_window_size,
     [](CommandCall& call) {
       call.need_state();
       const auto source = call.arg<std::uint32_t>("source");
       call.answer([&](CommandContext& ctx) { return restore_window_size(ctx, source); });
     }},
    {CommandId::fit_all_windows,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return fit_all_windows(ctx); });
     }},
    {CommandId::restore_all_windows,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return restore_all_windows(ctx); });
     }},
    {CommandId::bring_window_to_front,
     [](CommandCall& call) {
       call.need_state();
       const auto source = call.arg<std::uint32_t>("source");
       call.answer([&](CommandContext& ctx) { return bring_window_to_front(ctx, source); });
     }},
    {CommandId::get_window_size_state,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return get_window_size_state(ctx); });
     }},
    {CommandId::get_accessibility_permission,
     [](CommandCall& call) {
       // No `need_state` here: the reply is a fixed text, so it can be given before set-up has
       // finished.
       call.answer([&](CommandContext& ctx) { return get_accessibility_permission(ctx); });
     }},
    {CommandId::request_accessibility_permission,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return request_accessibility_permission(ctx); });
     }},
    {CommandId::open_accessibility_settings,
     [](CommandCall& call) {
       // Needs no state either, as the command ignores its context and just opens a settings pane.
       call.answer([&](CommandContext& ctx) { return open_accessibility_settings(ctx); });
     }},
};
}  // namespace

// The span points into a constant array with static storage, so it stays valid for the whole run
// and the caller owns nothing.
std::span<const CommandHandler> window_size_handlers() { return kWindowSizeHandlers; }

}  // namespace brelvano::app::commands
