#pragma once

// The one way the persisted settings change: validate, take the settings-save
// permit, write settings.json, make the record live, then carry the change
// into the login item, the theme-image folder, the capture exclusion, the
// canvas size, the hot keys and the published session state.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "brelvano/app/command_error.hpp"
#include "brelvano/app/shell.hpp"
#include "brelvano/core/settings.hpp"

namespace brelvano::app {

struct AppState;
class EventHub;
class LoginItem;
class CaptureExclusion;
struct SessionPublishSteps;

// A whole record (`set_settings`: the last request wins), or an edit of the
// record that is live once the permit is held, so that overlapping edits (the
// app lists, the remote's tools toggle) each keep the other's result.
using SettingsEdit = std::function<core::Settings(core::Settings)>;
using SettingsChange = std::variant<core::Settings, SettingsEdit>;

// What an apply reaches beyond AppState. Empty functions are parts of the
// program this build does not have.
struct SettingsApplyEnv {
  EventHub* events = nullptr;                       // for the session publish
  const SessionPublishSteps* session_steps = nullptr;
  std::shared_ptr<LoginItem> login_item;            // none: launchAtLogin is stored as false
  CaptureExclusion* exclusion = nullptr;
  // The hot keys from the live settings and the combos: the hot-key registry's result.
  std::function<std::expected<void, CommandError>()> rebuild_hotkeys;
  // The sweep of unreferenced theme images: starts its own thread and returns at once.
  std::function<void(const core::Settings&, const std::filesystem::path&)> cleanup_theme_images;
};

// The program's env: the shell's events and plug-in, the publish steps, the
// process's capture exclusion and the set-up slots.
SettingsApplyEnv settings_apply_env(const AppHandle& app);

// Validation texts: the first failing check, code invalidArgument.
std::expected<void, CommandError> validate_settings_request(const core::Settings& settings);

// Blocking: the caller is a command task or a blocking job, never the main thread.
std::expected<core::Settings, CommandError> apply_settings(const SettingsApplyEnv& env, AppState& state,
                                                           SettingsChange change);

}  // namespace brelvano::app
