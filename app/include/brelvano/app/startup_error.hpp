#pragma once

// Why a part of start-up (the set-up step, its workers and tray, the shell's
// plug-ins, a restart) could not run.

#include <cstdint>
#include <string_view>

#include "brelvano/app/app_error.hpp"

namespace brelvano::app {

enum class StartupErrorKind : std::uint8_t {
  settings_folder,        // the settings folder's own text
  thread,                 // the system's text for a thread it would not start
  not_built,              // "not part of this build"
  tray,                   // the tray's own text
  shortcuts_unavailable,  // "global shortcuts are not available on this system"
  shortcut_taken,         // "{} is already registered"
  shortcut_refused,       // the key grab's own text
};
constexpr std::string_view error_text(StartupErrorKind kind) {
  switch (kind) {
    case StartupErrorKind::settings_folder:
    case StartupErrorKind::thread:
    case StartupErrorKind::tray:
    case StartupErrorKind::shortcut_refused: return "{}";
    case StartupErrorKind::not_built: return "not part of this build";
    case StartupErrorKind::shortcuts_unavailable: return "global shortcuts are not available on this system";
    case StartupErrorKind::shortcut_taken: return "{} is already registered";
  }
  return "";
}
using StartupError = AppError<StartupErrorKind>;

}  // namespace brelvano::app
