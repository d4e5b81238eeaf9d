#pragma once
// The 80 commands Studio can invoke, with the kind of dispatch each one gets.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace brelvano::app {

enum class CommandKind : std::uint8_t { Sync, Async };

enum class CommandId : std::uint8_t {
  // Session, sources and layout
  start_session, add_source, remove_source, stop_session, open_presenter, get_session_state,
  reorder_sources, drop_source, set_layout, set_focus, toggle_boost, focus_source, set_freeform_rect,
  set_sharing, pause, resume, set_preview_placement, set_preview_chrome,
  // Ink, tools and blur
  set_ink_tool, get_tool_state, set_tool_state, undo_ink, clear_ink, ink_begin, ink_points, ink_end,
  add_blur_region, add_blur_region_at, update_blur_region, remove_blur_region, set_source_blur,
  // Source library, thumbnails and combos
  list_windows, get_app_icon, subscribe_thumbnails, unsubscribe_thumbnails, list_combos, save_combo,
  start_combo, delete_combo, rename_combo, reorder_combos, set_combo_hotkey, get_combo_availability,
  open_app,
  // Window fitting, bring to front and Accessibility
  fit_window_to_cell, fit_window_sharp, restore_window_size, fit_all_windows, restore_all_windows,
  bring_window_to_front, get_window_size_state, get_accessibility_permission,
  request_accessibility_permission, open_accessibility_settings,
  // Application, permission, settings, visibility, themes and capture state
  get_app_info, complete_onboarding, get_permission_state, request_permission,
  open_screen_recording_settings, get_settings, set_settings, set_app_hidden, set_window_hidden,
  reset_app_visibility, list_work_apps, list_themes, import_theme_image, get_theme_image_preview,
  get_capture_state, allow_screenshots, hide_again, restart_app, open_external,
  // Calls, usage statistics and the update check
  get_call_state, get_usage_stats, set_usage_stats, reset_usage_stats_id, track_event,
  check_for_updates, install_update,
};

struct CommandInfo {
  std::string_view name;
  CommandId id;
  CommandKind kind;
  bool studio_never_calls;  // served like the others, but Studio itself never invokes it
};

inline constexpr std::size_t kCommandCount = 80;

// The catalogue in its own order (the order of CommandId).
const std::array<CommandInfo, kCommandCount>& command_catalogue();

// Exact, case-sensitive match of the whole name; no allocation.
std::optional<CommandInfo> find_command(std::string_view name);

}  // namespace brelvano::app
