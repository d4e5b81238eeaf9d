/*
 * Decides which of the shell's plug-in commands a window may call. The granted keys are written by
 * topic, sorted at compile time and checked for duplicates, so a lookup at run time is a plain
 * binary search. The decision also depends on the window's label and on whether the origin is
 * local.
 */
#include "brelvano/app/command_acl.hpp"

#include <algorithm>

namespace brelvano::app {
namespace {

// The array's size is declared apart from this list, so change both together: surplus entries do
// not compile, and missing ones would be filled with empty strings. Order is free here, as the
// keys are sorted below.
constexpr std::array<std::string_view, kGrantedPluginCommandCount> kUnsorted = {
    // app (8)
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name", "plugin:app|register_listener",
    "plugin:app|remove_listener", "plugin:app|supports_multiple_windows", "plugin:app|version",
    "plugin:app|shell_version",
    // event (4)
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    // image (5)
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba", "plugin:image|size",
    // menu (22)
    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
    "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new", "plugin:menu|popup",
    "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at", "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked", "plugin:menu|set_enabled",
    "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
    // path (8)
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
    // resources (1)
    "plugin:resources|close",
    // tray (12)
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template", "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_temp_dir_path", "plugin:tray|set_title",
    "plugin:tray|set_tooltip", "plugin:tray|set_visible",
    // webview (4)
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools", "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    // window (28)
    "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|current_monitor",
    "plugin:window|cursor_position", "plugin:window|get_all_windows", "plugin:window|inner_position",
    "plugin:window|inner_size", "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top",
    "plugin:window|is_closable", "plugin:window|is_decorated", "plugin:window|is_enabled", "plugin:window|is_focused",
    "plugin:window|is_fullscreen", "plugin:window|is_maximizable", "plugin:window|is_maximized",
    "plugin:window|is_minimizable", "plugin:window|is_minimized", "plugin:window|is_resizable",
    "plugin:window|is_visible", "plugin:window|monitor_from_point", "plugin:window|outer_position",
    "plugin:window|outer_size", "plugin:window|primary_monitor", "plugin:window|scale_factor",
    "plugin:window|scene_identifier", "plugin:window|theme", "plugin:window|title",
};

constexpr auto sorted() {
  // Sorts a copy, since the constexpr original cannot be changed.
  auto keys = kUnsorted;
  std::sort(keys.begin(), keys.end());
  return keys;
}
constexpr auto kGranted = sorted();

constexpr bool unique() {
  // Equal keys are neighbours after sorting, so comparing each with the one before it is enough.
  for (std::size_t i = 1; i < kGranted.size(); ++i) {
    if (kGranted[i - 1] == kGranted[i]) return false;
  }
  return true;
}
// A key listed twice stops the build.
static_assert(unique());

}  // namespace

// The keys come in sorted order, not in the topic order of the list above; the reference stays
// valid for the whole run.
const std::array<std::string_view, kGrantedPluginCommandCount>& granted_plugin_commands() { return kGranted; }

// The label and the key must match exactly, including case: "plugin:event|listen" passes,
// "plugin:event|Listen" does not. Passing only means that the call is permitted; the Studio bridge
// still rejects granted commands that it does not implement.
bool plugin_command_allowed(std::string_view key, std::string_view window_label, bool local_origin) {
  if (window_label != "main" || !local_origin) return false;
  return std::binary_search(kGranted.begin(), kGranted.end(), key);
}

}  // namespace brelvano::app
