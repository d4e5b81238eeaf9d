// Bodies of this area's commands, then their table (session.cpp's head shows a row's
// shape). Bodies that are not built yet answer "notImplemented".
#include "commands/window_size.hpp"

#include <exception>

#include "brelvano/app/task_runtime.hpp"
#include "commands/system.hpp"
#include "runtime/window_front/window_front.hpp"
#include "runtime/window_size/accessibility_request.hpp"
#include "runtime/window_size/window_size_state.hpp"

namespace brelvano::app::commands {
namespace {

// The jobs' own waits bound them.
constexpr std::chrono::milliseconds kNoDeadline = std::chrono::hours(24 * 365);

std::expected<SessionEnv, CommandError> env_for(CommandContext& ctx) {
  if (!ctx.state) return std::unexpected(CommandError::internal("the application is not set up yet"));
  return session_env(ctx.state, ctx.app, ctx.host.events(), ctx.host.session_steps());
}

}  // namespace

CommandReply fit_window_to_cell(CommandContext& ctx, std::uint32_t /*source*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply fit_window_sharp(CommandContext& ctx, std::uint32_t /*source*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply restore_window_size(CommandContext& ctx, std::uint32_t /*source*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply fit_all_windows(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply restore_all_windows(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply bring_window_to_front(CommandContext& ctx, std::uint32_t source) {
  auto env = env_for(ctx);
  if (!env) return std::unexpected(env.error());
  auto result = run_bring_to_front_job(*env, source);
  if (!result) return std::unexpected(std::move(result.error()));
  return bring_to_front_json(*result);
}

CommandReply get_window_size_state(CommandContext& ctx) {
  if (!ctx.state) return std::unexpected(CommandError::internal("the application is not set up yet"));
  return window_size_state_json(window_size_state(*ctx.state));
}

CommandReply get_accessibility_permission(CommandContext& ctx) {
  // Windows are moved through the window manager, which needs no trust grant on X11.
  (void)ctx;
  return std::string("\"granted\"");
}

CommandReply request_accessibility_permission(CommandContext& ctx) {
  auto env = env_for(ctx);
  if (!env) return std::unexpected(env.error());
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
constexpr CommandHandler kHandlers[] = {
    {CommandId::fit_window_to_cell,
     [](CommandCall& call) {
       call.need_state();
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
       call.answer([&](CommandContext& ctx) { return get_accessibility_permission(ctx); });
     }},
    {CommandId::request_accessibility_permission,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return request_accessibility_permission(ctx); });
     }},
    {CommandId::open_accessibility_settings,
     [](CommandCall& call) {
       call.answer([&](CommandContext& ctx) { return open_accessibility_settings(ctx); });
     }},
};
}  // namespace

std::span<const CommandHandler> window_size_handlers() { return kHandlers; }

}  // namespace brelvano::app::commands
