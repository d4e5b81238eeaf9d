// The table of this area's commands (session.cpp's head shows a row's shape) and the small
// bodies; the window library's are in window_library.cpp, the combos' in combos.cpp and
// open_app.cpp.
#include "commands/library.hpp"
#include "brelvano/app/app_state.hpp"
#include "runtime/hotkeys/hotkey_recording.hpp"

namespace brelvano::app::commands {

// Empties the list of wanted windows and raises the generation under one lock, so whoever reads
// the subscription under that lock sees both changes or neither.
CommandReply unsubscribe_thumbnails(CommandContext& ctx) {
  // Only a real change raises the generation, so repeated calls wake the worker once.
  if (!ctx.state) return std::unexpected(CommandError::internal("state not ready"));
  auto& subscription = *ctx.state->thumbnail_subscription;
  std::lock_guard lock(subscription.lock);
  // With two windows at generation 7, the first call leaves an empty list at generation 8; a
  // second call finds the list empty and leaves it at 8.
  if (!subscription.value.windows.empty()) {
    subscription.value.windows.clear();
    ++subscription.value.generation;
  }
  return std::string("null");
}

// The program's own hot keys are let go while a recorder records, so that it sees them.
CommandReply set_hotkey_recording(CommandContext& ctx, bool recording) {
  // `app::` names the runtime's function, not this command of the same name. It needs only the app
  // handle, so there is no state check here.
  app::set_hotkey_recording(ctx.app, recording);
  return std::string("null");
}

// ---- The handler table (see session.cpp's head for the shape of a row)

namespace {
// Each row decodes its arguments into locals and then answers through a lambda that captures them
// by reference, so that lambda must run before the row returns. Argument names are the keys the
// caller sends and must match it exactly; the C++ names are free to differ.
constexpr CommandHandler kLibraryHandlers[] = {
    {CommandId::list_windows,
     [](CommandCall& call) {
       call.need_state();
       // An empty optional becomes false below, so test patterns are listed only on request.
       const auto include = call.arg<std::optional<bool>>("includeTestPatterns");
       call.answer([&](CommandContext& ctx) { return list_windows(ctx, include.value_or(false)); });
     }},
    {CommandId::get_app_icon,
     [](CommandCall& call) {
       call.need_state();
       const auto window = call.arg<std::uint64_t>("window");
       call.answer([&](CommandContext& ctx) { return get_app_icon(ctx, window); });
     }},
    {CommandId::subscribe_thumbnails,
     [](CommandCall& call) {
       call.need_state();
       const auto windows = call.arg<std::vector<std::uint64_t>>("windows");
       // As with test patterns, hidden windows are included only when the argument is present and
       // true.
       const auto include = call.arg<std::optional<bool>>("includeHidden");
       call.answer([&](CommandContext& ctx) { return subscribe_thumbnails(ctx, windows, include.value_or(false)); });
     }},
    {CommandId::unsubscribe_thumbnails,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return unsubscribe_thumbnails(ctx); });
     }},
    {CommandId::list_combos,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return list_combos(ctx); });
     }},
    {CommandId::save_combo,
     [](CommandCall& call) {
       call.need_state();
       const auto combo_name = call.arg<std::string>("name");
       // Handed on as an optional, so that save_combo can tell a call without an id from one that
       // names a combo.
       const auto combo_id = call.arg<std::optional<std::string>>("id");
       call.answer([&](CommandContext& ctx) { return save_combo(ctx, combo_name, combo_id); });
     }},
    {CommandId::start_combo,
     [](CommandCall& call) {
       call.need_state();
       const auto combo_id = call.arg<std::string>("id");
       call.answer([&](CommandContext& ctx) { return start_combo(ctx, combo_id); });
     }},
    {CommandId::delete_combo,
     [](CommandCall& call) {
       call.need_state();
       const auto combo_id = call.arg<std::string>("id");
       call.answer([&](CommandContext& ctx) { return delete_combo(ctx, combo_id); });
     }},
    {CommandId::rename_combo,
     [](CommandCall& call) {
       call.need_state();
       const auto combo_id = call.arg<std::string>("id");
       const auto combo_name = call.arg<std::string>("name");
       call.answer([&](CommandContext& ctx) { return rename_combo(ctx, combo_id, combo_name); });
     }},
    {CommandId::reorder_combos,
     [](CommandCall& call) {
       call.need_state();
       // The ids are passed on in the order received; nothing is sorted or checked for duplicates
       // here.
       const auto order = call.arg<std::vector<std::string>>("order");
       call.answer([&](CommandContext& ctx) { return reorder_combos(ctx, order); });
     }},
    {CommandId::set_combo_hotkey,
     [](CommandCall& call) {
       call.need_state();
       const auto combo_id = call.arg<std::string>("id");
       // Kept as an optional down to the body, so no hot key stays distinct from an empty string.
       const auto hotkey = call.arg<std::optional<std::string>>("hotkey");
       call.answer([&](CommandContext& ctx) { return set_combo_hotkey(ctx, combo_id, hotkey); });
     }},
    {CommandId::get_combo_availability,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return get_combo_availability(ctx); });
     }},
    {CommandId::open_app,
     [](CommandCall& call) {
       // The identity is a JSON object, hence `record` with a reader where the other rows use
       // `arg`. This row also decodes before it calls need_state(), unlike the others that need
       // the state.
       const auto app = call.record<core::AppIdentity>("app", core::read_app_identity);
       call.need_state();
       call.answer([&](CommandContext& ctx) { return open_app(ctx, app); });
     }},
    {CommandId::set_hotkey_recording,
     [](CommandCall& call) {
       // No need_state() here, because the body works from the app handle alone and can run
       // without the state.
       const auto recording = call.arg<bool>("recording");
       call.answer([&](CommandContext& ctx) { return set_hotkey_recording(ctx, recording); });
     }},
};
}  // namespace

// A view of the static table above: nothing is copied, and it stays valid for the life of the
// program.
std::span<const CommandHandler> library_handlers() { return kLibraryHandlers; }

}  // namespace brelvano::app::commands
