/*
 * Carries one settings change from the request to the disk, the live record and the running
 * program. apply_settings settles the new record first, either the whole one it was given or an
 * edit run on the live one, and writes settings.json while it holds the save permit. Only after
 * that write does the record replace state.settings->value, and the capture, canvas, hot-key and
 * publish steps follow from it. A failed write returns early, so neither the live record nor those
 * steps are touched. settings_apply_env gathers the pointers and callbacks used on the way.
 */
#include "commands/settings_apply.hpp"

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/emitters.hpp"
#include "brelvano/app/logging.hpp"
#include "brelvano/app/plugins.hpp"
#include "brelvano/app/settings_store.hpp"
#include "brelvano/app/setup.hpp"
#include "brelvano/app/studio_setup.hpp"
#include "brelvano/app/task_runtime.hpp"
#include "brelvano/core/work_apps.hpp"
#include "commands/login_item.hpp"
#include "commands/system_usage.hpp"
#include "runtime/capture_exclusion.hpp"

#include <chrono>

namespace brelvano::app {
namespace {

inline constexpr LogTarget kSettingsApplyLog{"brelvano_app_lib::commands::system"};

// The login-item job is awaited without a deadline of its own.

void normalise_app_lists(core::Settings& settings) {
  settings.hiddenApps = core::normalize_app_id_list(settings.hiddenApps);
  settings.shownApps = core::normalize_app_id_list(settings.shownApps);
}

// The login item's state after a change towards `wanted`; false when the job could not run.
bool change_login_item(const std::shared_ptr<LoginItem>& item, bool wanted) {
  if (!item) return false;
  // The job holds its own shared_ptr to the item. A job that could not run gives false through
  // value_or, whatever was wanted.
  auto result = task_runtime().run_blocking([item, wanted] { return sync_login_item(*item, wanted); }, kNoDeadline);
  return result.value_or(false);
}

// Returns a copy, so callers hold no lock while they write files or run callbacks.
core::Settings copy_live(const AppState& state) {
  const std::shared_lock lock(state.settings->lock);
  return state.settings->value;
}

}  // namespace

std::expected<void, CommandError> validate_settings_request(const core::Settings& settings) {
  if (auto valid = core::validate_settings(settings); !valid) {
    return std::unexpected(CommandError::invalid_argument(valid.error().message()));
  }
  return {};
}

std::expected<core::Settings, CommandError> apply_settings(const SettingsApplyEnv& env, AppState& state,
                                                           SettingsChange change) {
  core::Settings working;
  const auto* whole = std::get_if<core::Settings>(&change);
  if (whole != nullptr) {
    // A whole record is checked before the permit is asked for, so a bad request does not wait
    // behind another save.
    if (auto valid = validate_settings_request(*whole); !valid) return std::unexpected(valid.error());
    working = *whole;
    normalise_app_lists(working);
  }

  // Held until the function returns, which keeps another apply from slipping in between reading
  // the old record and publishing the new one.
  auto permit = acquire_settings_save_permit(state);
  const core::Settings old = copy_live(state);
  if (whole == nullptr) {
    // An edit starts from the record the previous change left live.
    working = std::get<SettingsEdit>(change)(old);
    // The edit's result exists only now, so its check has to happen under the permit.
    if (auto valid = validate_settings_request(working); !valid) return std::unexpected(valid.error());
    normalise_app_lists(working);
  }

  // Only set_usage_stats changes the usage choice.
  working.usageStats = old.usageStats;
  if (working.canvasTheme != old.canvasTheme) track_system_feature(SystemFeature::ThemeChanged);
  // Counts the step from off to on; a save that keeps autoFitWindows true records nothing.
  if (working.autoFitWindows && !old.autoFitWindows) track_system_feature(SystemFeature::AutoFit);

  const bool live_login = copy_live(state).launchAtLogin;
  // Equal values skip the job, so saving other settings leaves the login item alone. With live
  // false, wanted true and no item, launchAtLogin falls back to false and the rest of the record
  // is still saved.
  const bool login_changed = working.launchAtLogin != live_login;
  if (login_changed) working.launchAtLogin = change_login_item(env.login_item, working.launchAtLogin);

  if (auto written = write_settings_file(state.storage, working); !written) {
    // The item must not start the program at login while the saved setting says
    // otherwise (or the other way round): put it back as the live record has it.
    if (login_changed && working.launchAtLogin != live_login) {
      const bool restored = change_login_item(env.login_item, live_login);
      kSettingsApplyLog.warn("launch at login: settings.json could not be written; the login item is {} again{}",
                      live_login ? "on" : "off", restored == live_login ? "" : " (it could not be changed back)");
    }
    return std::unexpected(CommandError::internal(written.error().message));
  }

  // The sweep starts its own thread and returns at once.
  if (env.cleanup_theme_images) env.cleanup_theme_images(working, state.storage.folder);

  {
    // The exclusive lock covers just the assignment and is released before rebuild_hotkeys, which
    // works from the live settings.
    const std::unique_lock lock(state.settings->lock);
    state.settings->value = working;
  }

  if (env.exclusion != nullptr) env.exclusion->set_mode(working.captureMode);

  {
    const auto size = core::canvas_size(working.outputResolution);
    const std::scoped_lock lock(state.session->lock);
    state.session->value.canvasWidth = size.width;
    state.session->value.canvasHeight = size.height;
  }

  if (env.rebuild_hotkeys) {
    // A hot-key failure is logged and not returned, because the new settings are already on disk
    // and live.
    if (auto hotkeys = env.rebuild_hotkeys(); !hotkeys) kSettingsApplyLog.warn("hotkeys: {}", hotkeys.error().message);
  }

  if (env.events != nullptr) {
    // A copy, so that filling in the default snapshot below does not alter the steps the env
    // points to.
    SessionPublishSteps steps = env.session_steps != nullptr ? *env.session_steps : SessionPublishSteps{};
    if (!steps.refresh_session_placements) {
      steps.refresh_session_placements = [session = state.session, settings = working] {
        const std::scoped_lock lock(session->lock);
        return snapshot_session_state(session->value, settings);
      };
    }
    emit_session_state(*env.events, steps);
  }
  // May differ from the request in launchAtLogin, usageStats and the normalised app lists.
  return working;
}

SettingsApplyEnv settings_apply_env(const AppHandle& app) {
  SettingsApplyEnv env;
  env.exclusion = &capture_exclusion();
  // Without an app handle the env carries the capture exclusion alone; apply_settings skips the
  // steps whose members stay empty.
  if (!app) return env;
  env.events = &app->events();
  if (auto services = studio_services(app)) env.session_steps = &services->session_steps;
  if (auto* plugin = app->plugin<AutostartPlugin>()) env.login_item = std::make_shared<AutostartLoginItem>(*plugin);
  const auto& slots = setup_slots();
  if (slots.rebuild_hotkeys) {
    env.rebuild_hotkeys = [app, rebuild = slots.rebuild_hotkeys] { return rebuild(app); };
  }
  env.cleanup_theme_images = slots.cleanup_theme_images;
  return env;
}

}  // namespace brelvano::app
