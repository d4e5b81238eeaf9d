#pragma once

// What each GTK entry point of the platform layer does when it is called off
// the main thread. The whole rule set stands in one table so that every
// entry point, whoever builds it, takes its branch and its warning from here.
// Entry points ask `is_main_thread` (the thread recorded at start-up) first.

#include <array>
#include <cstdint>
#include <string_view>

namespace brelvano::platform {

enum class OffMainEntry : std::uint8_t {
  remove_native_view,
  release_host_window,
  order_window_below,
  order_view_window_back,
  create_window_tools_panels,
  sync_window_tools_panels,
  sync_highlights,
  set_highlight_menu_handler,
  show_floating_remote,
  observe_studio_for_remote,
  window_resize_screens,
  remote_visible_frames,
};

enum class OffMainAction : std::uint8_t {
  leak,             // the object stays alive rather than be released on the wrong thread
  post_to_main,     // the work is deferred to the main loop
  not_main_thread,  // returns PlatformError::NotMainThread
  skip,             // nothing happens (with the warning, when there is one)
  fall_back,        // a result that needs no GTK
  empty_list,       // an empty result
};

struct OffMainRule {
  OffMainEntry entry;
  OffMainAction action;
  std::string_view warning;  // logged at warn level; empty: nothing is logged
};

inline constexpr std::array<OffMainRule, 12> kOffMainRules = {{
    {OffMainEntry::remove_native_view, OffMainAction::leak,
     "native view removed off the main thread; leaking it"},
    {OffMainEntry::release_host_window, OffMainAction::post_to_main, ""},
    {OffMainEntry::order_window_below, OffMainAction::not_main_thread, ""},
    {OffMainEntry::order_view_window_back, OffMainAction::not_main_thread, ""},
    {OffMainEntry::create_window_tools_panels, OffMainAction::skip,
     "window tools: could not create the native windows"},
    {OffMainEntry::sync_window_tools_panels, OffMainAction::skip, ""},
    {OffMainEntry::sync_highlights, OffMainAction::skip, "window_highlight::sync off the main thread"},
    {OffMainEntry::set_highlight_menu_handler, OffMainAction::skip,
     "window_highlight::set_menu_handler off the main thread"},
    {OffMainEntry::show_floating_remote, OffMainAction::skip, "remote_panel::show off the main thread"},
    {OffMainEntry::observe_studio_for_remote, OffMainAction::skip,
     "remote_panel::observe_studio off the main thread"},
    {OffMainEntry::window_resize_screens, OffMainAction::fall_back,
     "window_resize::screens off the main thread; using CG display frames"},
    {OffMainEntry::remote_visible_frames, OffMainAction::empty_list, ""},
}};

constexpr const OffMainRule& off_main_rule(OffMainEntry entry) {
  return kOffMainRules[static_cast<std::size_t>(entry)];
}

// The table is indexed by the enumeration: keep them in step.
consteval bool off_main_rules_in_order() {
  for (std::size_t i = 0; i < kOffMainRules.size(); ++i) {
    if (static_cast<std::size_t>(kOffMainRules[i].entry) != i) return false;
  }
  return true;
}
static_assert(off_main_rules_in_order());

// Logs the entry's warning, if it has one, under `target`.
void warn_off_main(OffMainEntry entry, const char* target);

}  // namespace brelvano::platform
