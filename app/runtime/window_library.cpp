/*
 * Lists windows, remembers them and works out which ones the picker hides. refresh_window_list
 * takes the backend's listing, drops owned windows and passes the rest to remember_listed_windows,
 * which updates `last_windows`. hidden_thumbnail_windows later judges bare window ids by that
 * record, whereas flag_listed_windows works on full window entries passed to it. Both apply the
 * same visibility keys built from the settings. Locks are taken one after another and never
 * nested.
 */
#include "runtime/window_library.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "brelvano/capture/window_info_json.hpp"
#include "brelvano/core/json_write.hpp"
#include "brelvano/core/work_apps.hpp"
#include "runtime/capture.hpp"

namespace brelvano::app {

std::vector<capture::WindowInfo> drop_owned_windows(std::vector<capture::WindowInfo> windows) {
  std::erase_if(windows, [](const capture::WindowInfo& w) { return w.owner.has_value(); });
  return windows;
}

void remember_listed_windows(AppState& state, const std::vector<capture::WindowInfo>& windows) {
  // The source ids are copied out first so that the session lock is free again before the runtime
  // lock is taken.
  std::set<capture::WindowId> sources;
  {
    std::lock_guard lock(state.session->lock);
    for (const auto& source : state.session->value.sources) {
      if (source.window) sources.insert(*source.window);
    }
  }
  std::set<capture::WindowId> listed;
  for (const auto& w : windows) listed.insert(w.id);
  std::lock_guard lock(state.runtime.lock);
  auto& last = state.runtime.value.last_windows;
  // With entries 1, 2 and 3 remembered, 2 a session source and 3 and 4 listed, 1 is erased, 2
  // stays as it was, 3 is overwritten and 4 is added.
  std::erase_if(last, [&](const auto& entry) {
    return !listed.contains(entry.first) && !sources.contains(entry.first);
  });
  // Assigning over an existing entry refreshes details such as the title; a plain insert would
  // keep the old ones.
  for (const auto& w : windows) last.insert_or_assign(w.id, w);
}

std::expected<std::vector<capture::WindowInfo>, CommandError> refresh_window_list(AppState& state) {
  auto listed = state.capture->list_windows();
  if (!listed) return std::unexpected(capture_error_to_command_error(listed.error()));
  auto windows = drop_owned_windows(std::move(*listed));
  remember_listed_windows(state, windows);
  return windows;
}

std::vector<ListedWindow> flag_listed_windows(const std::vector<capture::WindowInfo>& windows,
                                              const core::Settings& settings,
                                              const std::set<capture::WindowId>& hidden_windows) {
  std::vector<ListedWindow> out;
  out.reserve(windows.size());
  // The rules' keys once per listing, not once per window and entry.
  const core::AppVisibilityKeys keys(
      {settings.hiddenApps, settings.shownApps, settings.hideNonWorkApps});
  for (const auto& w : windows) {
    ListedWindow listed{w};
    // A window without an application id keeps both application flags false, so only the user's
    // own hiding can mark it.
    if (w.app_id) {
      listed.hidden = keys.is_hidden(std::string_view(*w.app_id));
      listed.work_app = core::find_work_app(*w.app_id) != nullptr;
    }
    listed.window_hidden = hidden_windows.contains(w.id);
    out.push_back(std::move(listed));
  }
  return out;
}

std::string listed_windows_json(const std::vector<ListedWindow>& windows) {
  core::JsonWriter w(core::JsonLayout::Compact);
  w.begin_array();
  for (const auto& listed : windows) {
    w.begin_object();
    // Writes into the object opened above, so the window's members come before the three flags.
    capture::write_window_info_members(w, listed.info);
    w.key("hidden");
    w.value_bool(listed.hidden);
    w.key("workApp");
    w.value_bool(listed.work_app);
    w.key("windowHidden");
    w.value_bool(listed.window_hidden);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

std::set<capture::WindowId> hidden_thumbnail_windows(const AppState& state,
                                                     std::span<const capture::WindowId> windows) {
  std::set<capture::WindowId> hidden;
  // Nothing asked, nothing hidden: returns before any lock is taken or settings are copied.
  if (windows.empty()) return hidden;
  core::Settings settings;
  {
    std::shared_lock lock(state.settings->lock);
    // Copied so that the keys can be built further down without the settings lock.
    settings = state.settings->value;
  }
  {
    std::shared_lock lock(state.hidden_windows->lock);
    for (const auto id : windows) {
      if (state.hidden_windows->value.contains(id)) hidden.insert(id);
    }
  }
  // A listed window is judged by its application; one the last listing lacks is hidden,
  // unless it is a test-pattern window.
  std::map<capture::WindowId, std::optional<std::string>> apps;
  {
    std::lock_guard lock(state.runtime.lock);
    const auto& last = state.runtime.value.last_windows;
    for (const auto id : windows) {
      // An entry is made even when the application id is empty. That keeps "listed without an
      // application", which stays visible, apart from "not listed", which is hidden.
      if (const auto found = last.find(id); found != last.end()) apps[id] = found->second.app_id;
    }
  }
  const core::AppVisibilityKeys keys(
      {settings.hiddenApps, settings.shownApps, settings.hideNonWorkApps});
  for (const auto id : windows) {
    if (hidden.contains(id)) continue;
    const auto app = apps.find(id);
    if (app == apps.end()) {
      // test_windows may be null; then no id counts as a test pattern and an unlisted window is
      // hidden.
      const bool test_pattern =
          state.test_windows && std::any_of(state.test_windows->begin(), state.test_windows->end(),
                                            [id](const auto& w) { return w.id == id; });
      if (!test_pattern) hidden.insert(id);
      continue;
    }
    if (app->second && keys.is_hidden(std::string_view(*app->second))) {
      hidden.insert(id);
    }
  }
  return hidden;
}

}  // namespace brelvano::app
