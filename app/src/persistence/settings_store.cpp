/*
 * Loads and saves settings.json so that a damaged file leads to defaults, and its bytes are copied
 * aside before they are replaced. examine grades the bytes and yields the settings to use.
 * load_settings_checked logs and backs up by that grade, and write_settings_file grades the file
 * on disk again before replacing it. Both hold storage.lock over their file access; the helpers
 * rely on that and do not take it.
 */
#include "brelvano/app/settings_store.hpp"

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/logging.hpp"
#include "brelvano/core/json.hpp"
#include "brelvano/core/settings_merge.hpp"
#include "brelvano/core/text.hpp"

#include <fmt/format.h>

namespace brelvano::app {
namespace {

// partly_usable means some stored values were replaced by defaults; such a file is backed up just
// like an unusable one.
enum class Usability { usable, unusable, partly_usable };

struct Examined {
  Usability usability = Usability::usable;
  core::Settings settings;
  std::vector<std::string> fallbacks;
};

// Steps 3 to 9 on the file's bytes.
Examined examine(std::string_view bytes) {
  // Starting from defaults means every early return below still carries complete settings.
  Examined result{Usability::usable, core::default_settings(), {}};
  // Bytes that are not UTF-8 are an unusable file like any other, never "no file".
  if (!core::is_valid_utf8(bytes)) {
    result.usability = Usability::unusable;
    return result;
  }
  auto parsed = core::parse_json(bytes);
  if (!parsed || !parsed->is_object()) {
    result.usability = Usability::unusable;
    return result;
  }
  core::Json object = std::move(*parsed);
  // Carries an old key over in memory, leaving the file alone: {"autoHideSensitive":false} becomes
  // {"hideNonWorkApps":false}. Other values are just dropped, and an existing hideNonWorkApps
  // wins.
  if (const auto old = object.find("autoHideSensitive"); old != object.end()) {
    // Read before the erase, which invalidates the iterator.
    const bool was_false = old->is_boolean() && !old->get<bool>();
    object.erase(old);
    if (was_false && !object.contains("hideNonWorkApps")) object["hideNonWorkApps"] = false;
  }
  bool whole = false;
  // The strict read of the whole object comes first; the merge below is the fallback when it
  // fails.
  if (core::settings_value_is_valid(object)) {
    if (auto read = core::deserialize_settings_value(object)) {
      result.settings = std::move(*read);
      whole = true;
    }
  }
  if (!whole) {
    auto merged = core::merge_stored_settings(object);
    // The merged result as a whole can still fail validation, and then none of it is used.
    if (!core::validate_settings(merged.settings)) {
      result.usability = Usability::unusable;
      return result;
    }
    result.settings = std::move(merged.settings);
    result.fallbacks = std::move(merged.fallbacks);
    // With no fallbacks the file stays usable and gets no backup, even though the strict read
    // failed.
    if (!result.fallbacks.empty()) result.usability = Usability::partly_usable;
  }
  auto& theme = result.settings.canvasTheme;
  // Both values must be exactly 40 to become 56; a bar of 40 with a top inset of 48 is left alone.
  // The grade does not change, so this alone causes no backup.
  if (theme.titleBar && theme.titleBar->height == 40.0f && theme.frameInsets.top == 40.0f) {
    theme.titleBar->height = 56.0f;
    theme.frameInsets.top = 56.0f;
  }
  return result;
}

std::string join(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += ", ";
    text += part;
  }
  return text;
}

}  // namespace

namespace {

// Copies settings.json to the newest backup unless that already holds the
// same bytes (a second start on the same file adds no second copy).
std::expected<void, IoError> back_up_settings(const Storage& storage) {
  // Each new copy shifts the earlier ones up and drops the oldest, so repeated copies of one file
  // would push out different ones. A missing backup compares as different and is written.
  if (same_file_content(storage.folder / kSettingsFile, storage.folder / kSettingsBackupFile)) return {};
  return back_up_file(storage.folder, kSettingsFile, kSettingsBackupFile);
}

// Whether the file as it is on disk is one that load_settings backs up.
bool needs_backup(const std::expected<std::string, IoError>& bytes) {
  // A file too large to read can't be examined but is still worth keeping; with other errors there
  // is nothing to copy.
  if (!bytes) return bytes.error().too_large();
  return examine(*bytes).usability != Usability::usable;
}

}  // namespace

SettingsLoad load_settings_checked(const Storage& storage) {
  const std::scoped_lock lock(storage.lock);
  SettingsLoad load{core::default_settings(), std::nullopt};
  auto bytes = read_file_bytes(storage.folder / kSettingsFile);
  // A too-large file goes on past this block on purpose, to be treated as unusable and backed up.
  if (!bytes && !bytes.error().too_large()) {
    if (!bytes.error().not_found()) {
      kStorageLog.warn("settings.json cannot be read ({}); using defaults and leaving the file as it is",
                       bytes.error().message);
      // Lets the caller tell these defaults from those of a first start, where no file exists.
      load.unreadable = bytes.error();
    }
    return load;
  }
  // Far too large to be settings: unusable, and never read into memory.
  Examined examined{Usability::unusable, core::default_settings(), {}};
  if (bytes) {
    examined = examine(*bytes);
  } else {
    kStorageLog.warn("settings.json is not read: {}", bytes.error().message);
  }
  if (examined.usability == Usability::unusable) {
    kStorageLog.warn("settings.json invalid; using defaults (backup: settings.json.invalid)");
  } else if (examined.usability == Usability::partly_usable) {
    kStorageLog.warn("settings.json: using defaults for {} (backup: settings.json.invalid)", join(examined.fallbacks));
  }
  // Partly usable files are included because the next save would write defaults over the values
  // that were not accepted.
  if (examined.usability != Usability::usable) {
    // A failed copy is made good before the first write (write_settings_file).
    if (auto copied = back_up_settings(storage); !copied) {
      kStorageLog.warn("settings.json: the backup could not be written: {}", copied.error().message);
    }
  }
  load.settings = std::move(examined.settings);
  return load;
}

core::Settings load_settings(const Storage& storage) { return load_settings_checked(storage).settings; }

std::expected<void, IoError> write_settings_file(const Storage& storage, const core::Settings& settings) {
  // Done before locking, since it needs no file access.
  const std::string text = core::serialize_settings(settings, core::JsonLayout::Indented);
  const std::scoped_lock lock(storage.lock);
  auto current = read_file_bytes(storage.folder / kSettingsFile);
  // Without knowing what the file holds, replacing it could destroy good settings, so the write is
  // refused.
  if (!current && !current.error().not_found() && !current.error().too_large()) {
    return std::unexpected(IoError{current.error().code,
                                   fmt::format("settings.json cannot be read ({}); it was not replaced",
                                               current.error().message)});
  }
  // Judged from the bytes on disk now, since the file may have changed after loading or the copy
  // made then may have failed.
  if (needs_backup(current)) {
    if (auto copied = back_up_settings(storage); !copied) {
      return std::unexpected(IoError{copied.error().code,
                                     fmt::format("settings.json could not be backed up ({}); it was not replaced",
                                                 copied.error().message)});
    }
  }
  return write_file_atomically(storage.folder, kSettingsFile, std::string_view(text));
}

// write_settings_file does not take this permit, so callers that must save in turn acquire it
// themselves.
FifoSemaphore::Permit acquire_settings_save_permit(AppState& state) { return state.settings_save_lock.acquire(); }

}  // namespace brelvano::app
