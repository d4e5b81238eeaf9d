// The bodies of the session's lifecycle, arrangement and tool-state commands: each reads
// nothing of the call itself (its row in session.cpp did), runs the session operation and
// writes the reply.
#include "commands/session.hpp"
#include "runtime/session/session_lifecycle.hpp"
#include "runtime/session/session_ops.hpp"

namespace brelvano::app::commands {
namespace {

// Builds the environment the session operations run in, afresh for each command. This is where a
// missing state becomes an error, so a body must check the result before it dereferences it.
std::expected<SessionEnv, CommandError> lifecycle_env(CommandContext& ctx) {
  if (!ctx.state) return std::unexpected(CommandError::internal("the application is not set up yet"));
  return session_env(ctx.state, ctx.app, ctx.host.events(), ctx.host.session_steps());
}

// For operations with nothing to report: success becomes the JSON text null, and an error passes
// through unchanged.
CommandReply null_or(std::expected<void, CommandError> done) {
  if (!done) return std::unexpected(std::move(done.error()));
  return std::string("null");
}

// The id is written as a bare JSON number, so source 7 replies 7 and no source replies null.
CommandReply id_or_null(std::optional<std::uint32_t> id) { return id ? std::to_string(*id) : std::string("null"); }

}  // namespace

CommandReply start_session(CommandContext& ctx, const StartSessionRequest& request) {
  auto env = lifecycle_env(ctx);
  if (!env) return std::unexpected(env.error());
  // The whole request goes to one operation, so a failure returns before any window is counted
  // below.
  auto started = start_session_core(*env, request.windows, request.hidden, request.present, request.layout);
  if (!started) return std::unexpected(std::move(started.error()));
  // Counts one added window per entry of the request. With windows [7, 9] and hidden [9], 7 is
  // recorded as Click and 9 as AddHidden. An id that stands only in hidden is not counted, and a
  // repeated window is counted each time.
  for (const auto window : request.windows) {
    const bool hidden = std::find(request.hidden.begin(), request.hidden.end(), window) != request.hidden.end();
    if (env->track_usage_event) {
      env->track_usage_event(analytics::WindowAdded{hidden ? analytics::AddedVia::AddHidden : analytics::AddedVia::Click});
    }
  }
  return session_state_json(*started);
}

CommandReply open_presenter(CommandContext& ctx, std::optional<bool> live) {
  auto env = lifecycle_env(ctx);
  if (!env) return std::unexpected(env.error());
  // The reply is built from the state this call returns, so no second read of the session is
  // needed.
  auto attached = attach_presenter(*env, live.value_or(false));
  if (!attached) return std::unexpected(std::move(attached.error()));
  return session_state_json(*attached);
}

CommandReply stop_session(CommandContext& ctx) {
  auto env = lifecycle_env(ctx);
  if (!env) return std::unexpected(env.error());
  // Shares its operation with other possible callers through the flag; this command passes true.
  // The reply is null, so the new session state is not part of it.
  return null_or(stop_session_core(*env, /*may_keep_presenter=*/true));
}

CommandReply add_source(CommandContext& ctx, std::uint64_t window, bool hidden) {
  auto env = lifecycle_env(ctx);
  if (!env) return std::unexpected(env.error());
  std::optional<core::BlurStyle> whole_blur;
  // The style is taken from the tool state at this moment. A window that is not hidden passes
  // none, which is how the operation tells the two apart.
  if (hidden) whole_blur = current_tool_state().blurStyle;
  auto added = add_source_core(*env, window, whole_blur);
  if (!added) return std::unexpected(std::move(added.error()));
  return session_source_json(*added);
}

CommandReply remove_source(CommandContext& ctx, std::uint32_t source) {
  auto env = lifecycle_env(ctx);
  if (!env) return std::unexpected(env.error());
  // A failed removal returns here, so the draft check below runs only after a source has really
  // gone.
  if (auto removed = remove_source_core(*env, source); !removed) return std::unexpected(std::move(removed.error()));
  // A draft that has just lost its last source ends before the reply.
  end_empty_draft_task(*env);
  return std::string("null");
}

CommandReply reorder_sources(CommandContext& ctx, const std::vector<std::uint32_t>& order) {
  auto env = lifecycle_env(ctx);
  if (!env) return std::unexpected(env.error());
  // The app:: prefix names the session operation, not this body of the same name. The other bodies
  // that share a name with their operation do likewise.
  return null_or(app::reorder_sources(*env, order));
}

CommandReply drop_source(CommandContext& ctx, std::uint32_t source, std::uint32_t target) {
  auto env = lifecycle_env(ctx);
  if (!env) return std::unexpected(env.error());
  auto outcome = app::drop_source(*env, source, target);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  // The result has two layers: the expected holds the error, and the optional inside it is empty
  // when the drop led to nothing. Only past both checks is there an outcome to name.
  if (!*outcome) return std::string("null");
  switch (**outcome) {
    case DropOutcome::Swap: return std::string("\"swap\"");
    case DropOutcome::Move: return std::string("\"move\"");
    // Leaves the switch for the shared return below, which gives every path a reply. An outcome
    // added to the enum without a case here would also be answered as "promote".
    case DropOutcome::Promote: break;
  }
  return std::string("\"promote\"");
}

CommandReply set_layout(CommandContext& ctx, core::LayoutKind layout) {
  auto env = lifecycle_env(ctx);
  if (!env) return std::unexpected(env.error());
  return null_or(app::set_layout(*env, layout));
}

CommandReply set_focus(CommandContext& ctx, std::optional<std::uint32_t> source) {
  auto env = lifecycle_env(ctx);
  if (!env) return std::unexpected(env.error());
  return null_or(app::set_focus(*env, source));
}

CommandReply toggle_boost(CommandContext& ctx, std::optional<std::uint32_t> source) {
  auto env = lifecycle_env(ctx);
  if (!env) return std::unexpected(env.error());
  // The optional source is passed on as it came, so the operation decides what none means. The id
  // in the reply is the operation's result, not an echo of the argument.
  auto boosted = app::toggle_boost(*env, source);
  if (!boosted) return std::unexpected(std::move(boosted.error()));
  return id_or_null(*boosted);
}

CommandReply focus_source(CommandContext& ctx, std::optional<std::uint32_t> source, bool toggle) {
  auto env = lifecycle_env(ctx);
  if (!env) return std::unexpected(env.error());
  // As with toggle_boost, the reply comes from the operation: the id it returns may be none even
  // when a source was given.
  auto main = focus_source_core(*env, source, toggle);
  if (!main) return std::unexpected(std::move(main.error()));
  return id_or_null(*main);
}

CommandReply set_freeform_rect(CommandContext& ctx, std::uint32_t source, const core::Rect& rect) {
  auto env = lifecycle_env(ctx);
  if (!env) return std::unexpected(env.error());
  return null_or(set_freeform_rect_core(*env, source, rect));
}

CommandReply set_sharing(CommandContext& ctx, bool sharing) {
  auto env = lifecycle_env(ctx);
  if (!env) return std::unexpected(env.error());
  return null_or(app::set_sharing(*env, sharing));
}

CommandReply pause(CommandContext& ctx) {
  auto env = lifecycle_env(ctx);
  if (!env) return std::unexpected(env.error());
  return null_or(pause_sharing(*env));
}

CommandReply resume(CommandContext& ctx) {
  auto env = lifecycle_env(ctx);
  if (!env) return std::unexpected(env.error());
  return null_or(resume_sharing(*env));
}

// Reads the tool state without an environment, so this body has no error path of its own.
CommandReply get_tool_state(CommandContext& /*ctx*/) { return tool_state_json(current_tool_state()); }

CommandReply set_tool_state(CommandContext& ctx, const ToolState& state) {
  auto env = lifecycle_env(ctx);
  if (!env) return std::unexpected(env.error());
  // Replies with what store_tool_state returns, not with the argument, so a value changed on the
  // way in shows in the reply.
  return tool_state_json(store_tool_state(*env, state));
}

CommandReply set_ink_tool(CommandContext& ctx, const core::InkToolState& tool) {
  auto env = lifecycle_env(ctx);
  if (!env) return std::unexpected(env.error());
  // Yields nothing to check, so the missing state above is the only error this body answers with.
  apply_ink_tool(*env, tool);
  return std::string("null");
}

}  // namespace brelvano::app::commands
