#pragma once

// The body of `install_update`: refuses during a session, checks again, downloads (or
// takes the download kept while a session ran), claims `session_starting`, installs into
// the per-user tree and restarts into the new version.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>

#include "brelvano/app/command_error.hpp"
#include "install_tree.hpp"
#include "update_check.hpp"

namespace brelvano::app::updater {

inline constexpr std::string_view kSessionRunsMessage =
    "Press End to close Brelvano Presenter before installing an update; Brelvano restarts to finish it.";
inline constexpr std::string_view kDownloadedDuringSessionMessage =
    "The update is downloaded. Press End to close Brelvano Presenter, then install it; Brelvano restarts to finish it.";
inline constexpr std::string_view kNoUpdateMessage = "No update is available.";

struct InstallInputs {
  CheckInputs check;
  std::optional<std::filesystem::path> install_root;  // the per-user root
  std::filesystem::path running_program;
  ExtractLimits extract_limits;
  // After a successful install: ends the session (the Presenter not kept), then restarts
  // the program through `launcher`. In the running program the restart never returns.
  std::function<void()> teardown;
  std::function<void(const std::filesystem::path& launcher)> restart;
};

// Returns only on a refusal, or (in tests) after the restart hook returned.
std::expected<void, CommandError> install_update(const InstallInputs& inputs);

}  // namespace brelvano::app::updater
