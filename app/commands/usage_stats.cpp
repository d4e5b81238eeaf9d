#include "commands/usage_stats.hpp"

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/shell.hpp"
#include "runtime/analytics/consent.hpp"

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
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply get_usage_stats(CommandContext& ctx) { return state_reply(ctx); }

CommandReply set_usage_stats(CommandContext& ctx, bool enabled) {
  auto done = set_usage_consent(*ctx.state, usage_queue(), enabled, running_version(ctx), process_recording_sources());
  if (!done) return std::unexpected(done.error());
  return state_reply(ctx);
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

CommandReply check_for_updates(CommandContext& ctx, std::optional<bool> /*launch*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply install_update(CommandContext& ctx) {
  return std::unexpected(not_built_yet(ctx.command));
}

}  // namespace brelvano::app::commands
