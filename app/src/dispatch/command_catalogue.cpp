#include "brelvano/app/command_catalogue.hpp"

#include <algorithm>

namespace brelvano::app {
namespace {

using enum CommandKind;
#define BRELVANO_COMMAND(name, kind, never) CommandInfo{#name, CommandId::name, kind, never}

constexpr std::array<CommandInfo, kCommandCount> kCatalogue = {
    BRELVANO_COMMAND(start_session, Async, false),
    BRELVANO_COMMAND(add_source, Async, false),
    BRELVANO_COMMAND(remove_source, Async, false),
    BRELVANO_COMMAND(stop_session, Async, false),
    BRELVANO_COMMAND(open_presenter, Async, false),
    BRELVANO_COMMAND(get_session_state, Sync, false),
    BRELVANO_COMMAND(reorder_sources, Sync, false),
    BRELVANO_COMMAND(drop_source, Sync, false),
    BRELVANO_COMMAND(set_layout, Sync, false),
    BRELVANO_COMMAND(set_focus, Sync, true),
    BRELVANO_COMMAND(toggle_boost, Sync, true),
    BRELVANO_COMMAND(focus_source, Sync, false),
    BRELVANO_COMMAND(set_freeform_rect, Sync, false),
    BRELVANO_COMMAND(set_sharing, Sync, false),
    BRELVANO_COMMAND(pause, Sync, true),
    BRELVANO_COMMAND(resume, Sync, true),
    BRELVANO_COMMAND(set_preview_placement, Sync, false),
    BRELVANO_COMMAND(set_preview_chrome, Sync, false),
    BRELVANO_COMMAND(set_ink_tool, Sync, true),
    BRELVANO_COMMAND(get_tool_state, Sync, false),
    BRELVANO_COMMAND(set_tool_state, Sync, false),
    BRELVANO_COMMAND(undo_ink, Sync, false),
    BRELVANO_COMMAND(clear_ink, Sync, false),
    BRELVANO_COMMAND(ink_begin, Sync, false),
    BRELVANO_COMMAND(ink_points, Sync, false),
    BRELVANO_COMMAND(ink_end, Sync, false),
    BRELVANO_COMMAND(add_blur_region, Sync, false),
    BRELVANO_COMMAND(add_blur_region_at, Sync, true),
    BRELVANO_COMMAND(update_blur_region, Sync, false),
    BRELVANO_COMMAND(remove_blur_region, Sync, false),
    BRELVANO_COMMAND(set_source_blur, Sync, false),
    BRELVANO_COMMAND(list_windows, Async, false),
    BRELVANO_COMMAND(get_app_icon, Async, false),
    BRELVANO_COMMAND(subscribe_thumbnails, Sync, false),
    BRELVANO_COMMAND(unsubscribe_thumbnails, Sync, false),
    BRELVANO_COMMAND(list_combos, Sync, false),
    BRELVANO_COMMAND(save_combo, Sync, false),
    BRELVANO_COMMAND(start_combo, Async, false),
    BRELVANO_COMMAND(delete_combo, Async, false),
    BRELVANO_COMMAND(rename_combo, Sync, false),
    BRELVANO_COMMAND(reorder_combos, Sync, false),
    BRELVANO_COMMAND(set_combo_hotkey, Async, false),
    BRELVANO_COMMAND(get_combo_availability, Async, false),
    BRELVANO_COMMAND(open_app, Async, true),
    BRELVANO_COMMAND(fit_window_to_cell, Async, false),
    BRELVANO_COMMAND(fit_window_sharp, Async, false),
    BRELVANO_COMMAND(restore_window_size, Async, false),
    BRELVANO_COMMAND(fit_all_windows, Async, false),
    BRELVANO_COMMAND(restore_all_windows, Async, false),
    BRELVANO_COMMAND(bring_window_to_front, Async, false),
    BRELVANO_COMMAND(get_window_size_state, Sync, false),
    BRELVANO_COMMAND(get_accessibility_permission, Sync, false),
    BRELVANO_COMMAND(request_accessibility_permission, Async, true),
    BRELVANO_COMMAND(open_accessibility_settings, Sync, false),
    BRELVANO_COMMAND(get_app_info, Sync, false),
    BRELVANO_COMMAND(complete_onboarding, Sync, false),
    BRELVANO_COMMAND(get_permission_state, Sync, false),
    BRELVANO_COMMAND(request_permission, Async, false),
    BRELVANO_COMMAND(open_screen_recording_settings, Sync, false),
    BRELVANO_COMMAND(get_settings, Sync, false),
    BRELVANO_COMMAND(set_settings, Async, false),
    BRELVANO_COMMAND(set_app_hidden, Async, false),
    BRELVANO_COMMAND(set_window_hidden, Sync, false),
    BRELVANO_COMMAND(reset_app_visibility, Async, false),
    BRELVANO_COMMAND(list_work_apps, Sync, false),
    BRELVANO_COMMAND(list_themes, Sync, false),
    BRELVANO_COMMAND(import_theme_image, Async, false),
    BRELVANO_COMMAND(get_theme_image_preview, Async, false),
    BRELVANO_COMMAND(get_capture_state, Sync, false),
    BRELVANO_COMMAND(allow_screenshots, Sync, false),
    BRELVANO_COMMAND(hide_again, Sync, false),
    BRELVANO_COMMAND(restart_app, Sync, false),
    BRELVANO_COMMAND(open_external, Async, false),
    BRELVANO_COMMAND(get_call_state, Sync, false),
    BRELVANO_COMMAND(get_usage_stats, Sync, false),
    BRELVANO_COMMAND(set_usage_stats, Async, false),
    BRELVANO_COMMAND(reset_usage_stats_id, Sync, false),
    BRELVANO_COMMAND(track_event, Sync, false),
    BRELVANO_COMMAND(check_for_updates, Async, false),
    BRELVANO_COMMAND(install_update, Async, false),
};
#undef BRELVANO_COMMAND

constexpr bool ids_in_order() {
  for (std::size_t i = 0; i < kCatalogue.size(); ++i) {
    if (static_cast<std::size_t>(kCatalogue[i].id) != i) return false;
  }
  return true;
}
static_assert(ids_in_order());

constexpr std::size_t count_kind(CommandKind kind) {
  std::size_t n = 0;
  for (const auto& c : kCatalogue) n += c.kind == kind ? 1 : 0;
  return n;
}
static_assert(count_kind(Sync) == 51 && count_kind(Async) == 29);

// Sorted by name at compile time, so a lookup is a binary search over a fixed table.
constexpr std::array<CommandInfo, kCommandCount> sorted_catalogue() {
  auto sorted = kCatalogue;
  std::sort(sorted.begin(), sorted.end(), [](const CommandInfo& a, const CommandInfo& b) { return a.name < b.name; });
  return sorted;
}
constexpr auto kByName = sorted_catalogue();

constexpr bool names_unique() {
  for (std::size_t i = 1; i < kByName.size(); ++i) {
    if (kByName[i - 1].name == kByName[i].name) return false;
  }
  return true;
}
static_assert(names_unique());

}  // namespace

const std::array<CommandInfo, kCommandCount>& command_catalogue() { return kCatalogue; }

std::optional<CommandInfo> find_command(std::string_view name) {
  const auto it = std::lower_bound(kByName.begin(), kByName.end(), name,
                                   [](const CommandInfo& c, std::string_view n) { return c.name < n; });
  if (it == kByName.end() || it->name != name) return std::nullopt;
  return *it;
}

}  // namespace brelvano::app
