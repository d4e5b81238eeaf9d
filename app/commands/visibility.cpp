/*
 * Works out what hiding or showing an application means for the two lists of a settings copy, and
 * keeps a set of hidden window ids. An edit first drops the entries that match the application and
 * then adds at most one, so the lists cannot contradict each other.
 */
#include "commands/visibility.hpp"

#include <algorithm>

#include "brelvano/core/text.hpp"
#include "brelvano/core/work_apps.hpp"

namespace brelvano::app {
namespace {

void remove_matching(std::vector<std::string>& list, std::string_view app_id) {
  std::erase_if(list, [&](const std::string& entry) { return core::app_ids_match(app_id, entry); });
}

}  // namespace

std::string app_visibility_key(std::string_view app_id) {
  return std::string(core::last_path_component(core::trim_white_space(app_id)));
}

core::Settings with_app_visibility(core::Settings settings, std::string_view key, bool hidden) {
  remove_matching(settings.hiddenApps, key);
  remove_matching(settings.shownApps, key);
  const bool work_app = core::find_work_app(key) != nullptr;
  // With `hideNonWorkApps` on, a work app is visible by default and needs an entry only to be
  // hidden; another app needs one only to be shown.
  if (settings.hideNonWorkApps) {
    if (work_app && hidden) settings.hiddenApps.emplace_back(key);
    if (!work_app && !hidden) settings.shownApps.emplace_back(key);
  } else if (hidden) {
    settings.hiddenApps.emplace_back(key);
  }
  settings.hiddenApps = core::normalize_app_id_list(settings.hiddenApps);
  settings.shownApps = core::normalize_app_id_list(settings.shownApps);
  return settings;
}

core::Settings with_app_visibility_reset(core::Settings settings, std::string_view app_id) {
  remove_matching(settings.hiddenApps, app_id);
  remove_matching(settings.shownApps, app_id);
  return settings;
}

bool update_hidden_windows(std::set<std::uint64_t>& windows, std::uint64_t window, bool hidden) {
  if (hidden) return windows.insert(window).second;
  windows.erase(window);
  return false;
}

}  // namespace brelvano::app
