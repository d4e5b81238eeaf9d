#pragma once

// An application's identity from what its windows and process say: the
// desktop-file id (from _GTK_APPLICATION_ID, or WM_CLASS matched against the
// installed desktop entries' StartupWMClass or file name), else the program
// path; the name from the desktop entry, else WM_CLASS, else the program.

#include <cstdint>
#include <optional>
#include <string>

namespace brelvano::capture_x11 {

struct AppIdentity {
  std::optional<std::string> app_id;
  std::string app_name;
  std::optional<std::string> icon;  // the desktop entry's Icon=
};

struct IdentityHints {
  std::int32_t pid = 0;
  std::optional<std::string> gtk_application_id;
  std::string wm_instance;
  std::string wm_class;
};

// Desktop entries are read once and again after 30 s; thread-safe.
AppIdentity resolve_identity(const IdentityHints& hints);

// The target of /proc/<pid>/exe, when readable.
std::optional<std::string> program_path(std::int32_t pid);

}  // namespace brelvano::capture_x11
