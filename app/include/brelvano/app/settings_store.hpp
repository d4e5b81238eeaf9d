#pragma once

// settings.json: loading it into one usable record (never fails) and writing
// it back. A file that exists but cannot be used is never lost: it is copied
// to "settings.json.invalid" before anything replaces it, and a file that
// cannot even be read is never replaced at all.

#include "brelvano/app/storage.hpp"
#include "brelvano/app/task_runtime.hpp"
#include "brelvano/core/settings.hpp"

#include <expected>
#include <optional>

namespace brelvano::app {

struct AppState;

inline constexpr const char* kSettingsFile = "settings.json";
inline constexpr const char* kSettingsBackupFile = "settings.json.invalid";

struct SettingsLoad {
  core::Settings settings;
  // settings.json exists but could not be read (no permission, a folder in
  // its place, an I/O error): writers must leave it alone.
  std::optional<IoError> unreadable;
};

// Takes the storage lock for its whole run.
SettingsLoad load_settings_checked(const Storage& storage);
core::Settings load_settings(const Storage& storage);

// Writes the record, indented, through the atomic writer under the storage
// lock. Before it replaces a file that is not usable as it stands, it makes
// sure a byte-identical backup exists (copying again if the load's copy
// failed); when that copy fails, or the file cannot be read, nothing is
// written and the error says why.
std::expected<void, IoError> write_settings_file(const Storage& storage, const core::Settings& settings);

// The single permit around a settings read-modify-write cycle.
FifoSemaphore::Permit acquire_settings_save_permit(AppState& state);

}  // namespace brelvano::app
