#pragma once

// Where the settings folder is, moving it from the older identifier, creating it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "brelvano/app/app_error.hpp"

namespace brelvano::app {

enum class SettingsFolderErrorKind : std::uint8_t {
  no_home,  // "the home folder could not be found"
};
constexpr std::string_view error_text(SettingsFolderErrorKind kind) {
  switch (kind) {
    case SettingsFolderErrorKind::no_home: return "the home folder could not be found";
  }
  return "";
}
using SettingsFolderError = AppError<SettingsFolderErrorKind>;

inline constexpr const char* kBundleIdentifier = "com.tivrelund.brelvano";
inline constexpr const char* kOldFolderName = "dev.brelvano.desktop";

struct FolderEnvironment {
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> home;
  // Stands in for the password database in tests; none means "ask the system".
  std::optional<std::optional<std::string>> passwd_home;
};
FolderEnvironment folder_environment_from_process();

// "$XDG_CONFIG_HOME/com.tivrelund.brelvano" (an absolute, non-empty value),
// else "$HOME/.config/...", else the password database's home; the error when
// there is no home folder at all.
std::expected<std::filesystem::path, SettingsFolderError> resolve_settings_folder(const FolderEnvironment& environment);

// Steps 2 to 4 of set-up: move "dev.brelvano.desktop" beside the folder into
// its place when the folder does not exist; log "config dir: {}"; create the
// folder (0777 less the umask). Failures are logged and start-up goes on.
void prepare_settings_folder(const std::filesystem::path& folder);

}  // namespace brelvano::app
