// Bodies of this area's commands, then their table (session.cpp's head shows a row's
// shape). Bodies that are not built yet answer "notImplemented".
#include "commands/usage_stats.hpp"

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/compiled_config.hpp"
#include "brelvano/app/shell.hpp"
#include "brelvano/app/restart.hpp"
#include "brelvano/app/setup.hpp"
#include "runtime/analytics/consent.hpp"
#include "runtime/call/call_runtime.hpp"
#include "runtime/updater/update_check.hpp"
#include "runtime/updater/update_install.hpp"

namespace brelvano::app::commands {
namespace {

using namespace analytics;

std::string running_version(const CommandContext& ctx) {
  return ctx.app ? ctx.app->config().version : build_compiled_config().version;
}

RecordingSources process_recording_sources() { return RecordingSources{&system_wall_clock(), &os_entropy()}; }

std::string state_reply(const CommandContext& ctx) {
  return usage_stats_state_json(usage_stats_state(ctx.state.get(), usage_queue(), process_locale()));
}

}  // namespace

CommandReply get_call_state(CommandContext& ctx) {
  const auto runtime = ctx.app ? ctx.app->try_state<CallRuntime>() : nullptr;
  return call_state_json(snapshot_call_state(runtime.get()));
}

CommandReply get_usage_stats(CommandContext& ctx) { return state_reply(ctx); }

CommandReply set_usage_stats(CommandContext& ctx, bool enabled) {
  // The reply is built under the same hold as the save, so a call right behind this one
  // cannot show in it.
  std::string reply;
  auto done = set_usage_consent(*ctx.state, usage_queue(), enabled, running_version(ctx), process_recording_sources(),
                                [&] { reply = state_reply(ctx); });
  if (!done) return std::unexpected(done.error());
  return reply;
}

CommandReply reset_usage_stats_id(CommandContext& ctx) {
  auto done = reset_install_id(*ctx.state, usage_queue(), os_entropy());
  if (!done) return std::unexpected(done.error());
  return state_reply(ctx);
}

CommandReply track_event(CommandContext& /*ctx*/, analytics::UsageEvent event) {
  track_usage_event(std::move(event));
  return std::string("null");
}

CommandReply check_for_updates(CommandContext& ctx, std::optional<bool> launch) {
  auto inputs = updater::check_inputs(ctx.app);
  inputs.state = ctx.state;
  const auto trigger = launch == true ? updater::UpdateCheckTrigger::Launch : updater::UpdateCheckTrigger::Manual;
  auto status = updater::check_update_status(inputs, trigger);
  if (!status) return std::unexpected(std::move(status.error()));
  return updater::update_status_json(*status);
}

CommandReply install_update(CommandContext& ctx) {
  updater::InstallInputs inputs;
  inputs.check = updater::check_inputs(ctx.app);
  inputs.check.state = ctx.state;
  inputs.install_root = updater::per_user_install_root();
  inputs.running_program = updater::running_program_path();
  if (ctx.app && ctx.state) {
    inputs.teardown = [app = ctx.app, state = ctx.state] {
      if (auto& slots = setup_slots(); slots.teardown_session) slots.teardown_session(app, *state, false);
    };
    // The exit handling runs as on any exit (the quit flush included), then the launcher
    // starts whatever `current` now names. The call is never answered.
    inputs.restart = [app = ctx.app](const std::filesystem::path& launcher) {
      restart_application(app, launcher.string());
    };
  }
  auto installed = updater::install_update(inputs);
  if (!installed) return std::unexpected(std::move(installed.error()));
  return std::string("null");
}

// ---- The handler table (see session.cpp's head for the shape of a row)

namespace {
// The events the page may report, read by the usage tracker's own reader.
core::JsonReadResult<UsageEvent> read_page_event(const core::Json& value) {
  auto event = read_client_event(value);
  if (!event) return std::unexpected(core::json_invalid_value(std::move(event.error().message)));
  return std::move(*event);
}

constexpr CommandHandler kUsageStatsHandlers[] = {
    {CommandId::get_call_state,
     [](CommandCall& call) {
       // Answered before set-up has finished too: the initial state.
       call.answer([&](CommandContext& ctx) { return get_call_state(ctx); });
     }},
    {CommandId::get_usage_stats,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return get_usage_stats(ctx); });
     }},
    {CommandId::set_usage_stats,
     [](CommandCall& call) {
       call.need_state();
       const auto enabled = call.arg<bool>("enabled");
       call.answer([&](CommandContext& ctx) { return set_usage_stats(ctx, enabled); });
     }},
    {CommandId::reset_usage_stats_id,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return reset_usage_stats_id(ctx); });
     }},
    {CommandId::track_event,
     [](CommandCall& call) {
       call.need_state();
       auto event = call.record<UsageEvent>("event", read_page_event);
       call.answer([&](CommandContext& ctx) { return track_event(ctx, std::move(event)); });
     }},
    {CommandId::check_for_updates,
     [](CommandCall& call) {
       call.need_state();
       const auto launch = call.arg<std::optional<bool>>("launch");
       call.answer([&](CommandContext& ctx) { return check_for_updates(ctx, launch); });
     }},
    {CommandId::install_update,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return install_update(ctx); });
     }},
};
}  // namespace

std::span<const CommandHandler> usage_stats_handlers() { return kUsageStatsHandlers; }

}  // namespace brelvano::app::commands
