// The session, source, layout and tool commands: their bodies, then their table (ink, blur
// and the preview have files of their own).
//
// Each command file ends with one table of handler rows, one row per command of its area.
// A row reads the call's arguments in the command's order, then hands typed values to the
// body, a plain function of (CommandContext&, arguments...) returning a CommandReply:
//
//   {CommandId::remove_source,
//    [](CommandCall& call) {
//      call.need_state();                                        // the shared state, if used
//      const auto source = call.arg<std::uint32_t>("source");    // plain values by type
//      call.answer([&](CommandContext& ctx) { return remove_source(ctx, source); });
//    }},
//
// Records go through `call.record<T>("key", read_T)` with a reader on core's RecordReader
// (records.hpp), enumerations through `call.enumeration<E>("key", names)`. The first read
// that fails answers the call with its text and the body never runs. Bodies that are not
// built yet answer "notImplemented".
#include "commands/session.hpp"
#include "brelvano/core/try.hpp"
#include "brelvano/app/app_state.hpp"
#include "brelvano/app/emitters.hpp"
#include "runtime/session/session_env.hpp"

namespace brelvano::app::commands {

std::expected<SessionState, CommandError> refresh_session_placements(CommandContext& ctx) {
  // The session installs its placement refresh as a publish step at set-up; without a shell
  // it is run here directly.
  const auto& steps = ctx.host.session_steps();
  if (steps.refresh_session_placements) return steps.refresh_session_placements();
  if (ctx.state) return app::refresh_session_placements(*ctx.state);
  return idle_session_state(steps.idle_canvas);
}

CommandReply get_session_state(CommandContext& ctx) {
  return session_state_json(BRELVANO_TRY(refresh_session_placements(ctx)));
}

// ---- The handler table (see command_call.hpp for the shape of a row)

namespace {
constexpr CommandHandler kSessionHandlers[] = {
    {CommandId::start_session,
     [](CommandCall& call) {
       call.need_state();
       const auto request = call.record<StartSessionRequest>("request", read_start_session_request);
       call.answer([&](CommandContext& ctx) { return start_session(ctx, request); });
     }},
    {CommandId::add_source,
     [](CommandCall& call) {
       call.need_state();
       const auto window = call.arg<std::uint64_t>("window");
       const auto hidden = call.arg<std::optional<bool>>("hidden");
       call.answer([&](CommandContext& ctx) { return add_source(ctx, window, hidden.value_or(false)); });
     }},
    {CommandId::remove_source,
     [](CommandCall& call) {
       call.need_state();
       const auto source = call.arg<std::uint32_t>("source");
       call.answer([&](CommandContext& ctx) { return remove_source(ctx, source); });
     }},
    {CommandId::stop_session,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return stop_session(ctx); });
     }},
    {CommandId::open_presenter,
     [](CommandCall& call) {
       call.need_state();
       const auto live = call.arg<std::optional<bool>>("live");
       call.answer([&](CommandContext& ctx) { return open_presenter(ctx, live); });
     }},
    {CommandId::get_session_state,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return get_session_state(ctx); });
     }},
    {CommandId::reorder_sources,
     [](CommandCall& call) {
       call.need_state();
       const auto order = call.arg<std::vector<std::uint32_t>>("order");
       call.answer([&](CommandContext& ctx) { return reorder_sources(ctx, order); });
     }},
    {CommandId::drop_source,
     [](CommandCall& call) {
       call.need_state();
       const auto source = call.arg<std::uint32_t>("source");
       const auto target = call.arg<std::uint32_t>("target");
       call.answer([&](CommandContext& ctx) { return drop_source(ctx, source, target); });
     }},
    {CommandId::set_layout,
     [](CommandCall& call) {
       call.need_state();
       const auto layout = call.enumeration<core::LayoutKind>("layout", core::kLayoutKindNames);
       call.answer([&](CommandContext& ctx) { return set_layout(ctx, layout); });
     }},
    {CommandId::set_focus,
     [](CommandCall& call) {
       call.need_state();
       const auto source = call.arg<std::optional<std::uint32_t>>("source");
       call.answer([&](CommandContext& ctx) { return set_focus(ctx, source); });
     }},
    {CommandId::toggle_boost,
     [](CommandCall& call) {
       call.need_state();
       const auto source = call.arg<std::optional<std::uint32_t>>("source");
       call.answer([&](CommandContext& ctx) { return toggle_boost(ctx, source); });
     }},
    {CommandId::focus_source,
     [](CommandCall& call) {
       call.need_state();
       const auto source = call.arg<std::optional<std::uint32_t>>("source");
       const auto toggle = call.arg<std::optional<bool>>("toggle");
       call.answer([&](CommandContext& ctx) { return focus_source(ctx, source, toggle.value_or(false)); });
     }},
    {CommandId::set_freeform_rect,
     [](CommandCall& call) {
       call.need_state();
       const auto source = call.arg<std::uint32_t>("source");
       const auto rect = call.record<core::Rect>("rect", core::read_template_rect);
       call.answer([&](CommandContext& ctx) { return set_freeform_rect(ctx, source, rect); });
     }},
    {CommandId::set_sharing,
     [](CommandCall& call) {
       call.need_state();
       const auto sharing = call.arg<bool>("sharing");
       call.answer([&](CommandContext& ctx) { return set_sharing(ctx, sharing); });
     }},
    {CommandId::pause,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return pause(ctx); });
     }},
    {CommandId::resume,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return resume(ctx); });
     }},
    {CommandId::set_ink_tool,
     [](CommandCall& call) {
       call.need_state();
       const auto tool = call.record<core::InkToolState>("tool", read_ink_tool_state);
       call.answer([&](CommandContext& ctx) { return set_ink_tool(ctx, tool); });
     }},
    {CommandId::get_tool_state,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return get_tool_state(ctx); });
     }},
    {CommandId::set_tool_state,
     [](CommandCall& call) {
       call.need_state();
       const auto state = call.record<ToolState>("state", read_tool_state);
       call.answer([&](CommandContext& ctx) { return set_tool_state(ctx, state); });
     }},
};
}  // namespace

std::span<const CommandHandler> session_handlers() { return kSessionHandlers; }

}  // namespace brelvano::app::commands
