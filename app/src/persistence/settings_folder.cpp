/*
 * Chooses the user's configuration folder from environment values and gets it ready for use.
 * resolve_settings_folder works out the path without creating anything, and
 * prepare_settings_folder then takes over a folder under the old name or creates a new one.
 * Preparation failures are logged, not returned, so startup code can't learn of them from the
 * call.
 */
#include "brelvano/app/settings_folder.hpp"

#include "brelvano/app/logging.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace brelvano::app {
namespace {

std::optional<std::string> env(const char* name) {
  if (const char* value = std::getenv(name)) return std::string(value);
  return std::nullopt;
}

std::optional<std::string> passwd_home_of_current_user() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with a null result when the user has no entry, so both are checked.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  // pw_dir points into the local buffer, so the text is copied out before returning.
  return std::string(found->pw_dir);
}

bool path_is_directory(const std::filesystem::path& path) {
  struct stat info{};
  // stat follows links, so a link to a folder counts as a folder.
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool path_exists(const std::filesystem::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

FolderEnvironment folder_environment_from_process() {
  // The password entry is left unset here; resolve_settings_folder looks it up when HOME is
  // missing or empty.
  return FolderEnvironment{env("XDG_CONFIG_HOME"), env("HOME"), std::nullopt};
}

std::expected<std::filesystem::path, SettingsFolderError> resolve_settings_folder(const FolderEnvironment& environment) {
  // A relative or empty value is ignored. "/home/u/cfg" gives a folder directly under it, with no
  // ".config" in between.
  if (environment.xdg_config_home && !environment.xdg_config_home->empty() &&
      environment.xdg_config_home->front() == '/') {
    return std::filesystem::path(*environment.xdg_config_home) / kBundleIdentifier;
  }
  std::optional<std::string> home;
  if (environment.home && !environment.home->empty()) {
    home = environment.home;
  } else {
    home = environment.passwd_home ? *environment.passwd_home : passwd_home_of_current_user();
  }
  if (!home) return std::unexpected(SettingsFolderError(SettingsFolderErrorKind::no_home));
  return std::filesystem::path(*home) / ".config" / kBundleIdentifier;
}

void prepare_settings_folder(const std::filesystem::path& folder) {
  const auto parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    const auto old_folder = parent / kOldFolderName;
    // Must come before create_directories: once the new folder exists, the old one is no longer
    // moved.
    if (!path_exists(folder) && path_is_directory(old_folder)) {
      if (::rename(old_folder.c_str(), folder.c_str()) == 0) {
        kAppLog.info("moved config dir {} -> {}", old_folder.string(), folder.string());
      } else {
        kAppLog.warn("couldn't move config dir {}: {}", old_folder.string(), std::strerror(errno));
      }
    }
  }
  kAppLog.info("config dir: {}", folder.string());
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // Catches a path that exists as something other than a folder even when the call above reported
  // no error.
  if (!error && !path_is_directory(folder)) {
    error = std::make_error_code(std::errc::not_a_directory);
  }
  if (error) {
    kAppLog.warn("cannot create config dir {}: {}", folder.string(), error.message());
  }
}

}  // namespace brelvano::app
