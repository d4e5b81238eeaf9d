#pragma once

// The self-updater's failures, one kind per way it fails, and how each becomes the
// command error the user sees: S (signature), R (the server cannot be reached, at the
// check), D (the download), F (anything else, with the updater's own text).

#include <cstdint>
#include <string_view>

#include "brelvano/app/app_error.hpp"
#include "brelvano/app/command_error.hpp"

namespace brelvano::app::updater {

enum class UpdaterErrorKind : std::uint8_t {
  // S at either stage.
  signature_invalid,
  signature_other_version,
  signature_no_version,
  // R at the check, D at the download.
  io,
  http,
  http_status,
  // R at the check, F at the download.
  bad_version,
  bad_release,
  no_valid_release,
  bad_url,
  no_platform_entry,
  // F at either stage.
  no_endpoints,
  insecure_url,
  unsupported_platform,
  archive,
  temporary_folder,
  install,
  not_installed_tree,
  not_writable,
};

constexpr std::string_view error_text(UpdaterErrorKind kind) {
  switch (kind) {
    case UpdaterErrorKind::signature_invalid: return "the signature does not verify: {}";
    case UpdaterErrorKind::signature_other_version: return "the signature names another version ({})";
    case UpdaterErrorKind::signature_no_version: return "the signature names no version{}";
    case UpdaterErrorKind::io: return "input/output failure: {}";
    case UpdaterErrorKind::http: return "{}";
    case UpdaterErrorKind::http_status: return "{}";
    case UpdaterErrorKind::bad_version: return "not a semantic version: {}";
    case UpdaterErrorKind::bad_release: return "the update manifest is not a valid release: {}";
    case UpdaterErrorKind::no_valid_release: return "no endpoint gave a valid release{}";
    case UpdaterErrorKind::bad_url: return "the URL does not parse: {}";
    case UpdaterErrorKind::no_platform_entry: return "the update manifest has no entry for {}";
    case UpdaterErrorKind::no_endpoints: return "no update endpoints are set{}";
    case UpdaterErrorKind::insecure_url: return "the update download URL {} does not use the `https` protocol";
    case UpdaterErrorKind::unsupported_platform: return "this system is not supported: {}";
    case UpdaterErrorKind::archive: return "the update archive cannot be unpacked: {}";
    case UpdaterErrorKind::temporary_folder: return "cannot make a staging folder: {}";
    case UpdaterErrorKind::install: return "{}";
    case UpdaterErrorKind::not_installed_tree:
      return "Brelvano is not running from its per-user installation, so it cannot replace itself ({})";
    case UpdaterErrorKind::not_writable: return "the installation folder is not writable ({})";
  }
  return "{}";
}

using UpdaterError = AppError<UpdaterErrorKind>;

enum class UpdateStage : std::uint8_t { Check, Download };
constexpr std::string_view update_stage_name(UpdateStage stage) {
  return stage == UpdateStage::Check ? "Check" : "Download";
}

inline constexpr std::string_view kSignatureMessage =
    "The update didn't pass its signature check, so it was not installed. Try again later.";
inline constexpr std::string_view kUnreachableMessage = "Couldn't reach the update server. Try again later.";
inline constexpr std::string_view kDownloadMessage = "Couldn't download the update. Try again later.";

// The user's error of one failure at one stage; logs the updater's text for S, R and D.
CommandError update_command_error(const UpdaterError& failure, UpdateStage stage);

}  // namespace brelvano::app::updater
