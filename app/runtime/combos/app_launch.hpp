#pragma once

// Starting an application by its desktop-file id (what a combo records as its bundle id).
// The id is checked before anything is looked up: only the characters of desktop-file ids,
// so no path can ever be formed from it.

#include <expected>
#include <string>
#include <string_view>

#include "brelvano/platform/error.hpp"

namespace brelvano::app {

// Looks "<id>.desktop" up in the XDG data folders and starts it, without a shell.
class AppLauncher {
 public:
  virtual ~AppLauncher() = default;
  // NotFound with the id when no entry has it; Os with "launch {}: {}" (the id and the
  // system's trimmed reason) when the start fails. Blocks: run it on the blocking pool.
  virtual std::expected<void, platform::PlatformError> launch(const std::string& id) = 0;
};

// The program's, through GIO. An application that allows one instance only raises the
// instance that runs; others open a new one.
AppLauncher& desktop_app_launcher();

inline constexpr std::size_t kMaxAppIdBytes = 1024;

// The id's checks in order ("app id empty or too long", then "invalid bundle id" for a first
// '-' or '.' or any byte outside A-Z, a-z, 0-9, '-', '.', '_'), then the launcher.
std::expected<void, platform::PlatformError> launch_app_by_bundle_id(const std::string& id, AppLauncher& launcher);

}  // namespace brelvano::app
