/*
 * Turns an updater failure into the command error for the user. classify maps the failure's kind
 * and the stage it happened at to one of four classes, and update_command_error picks the text
 * from that class. Only F passes the updater's own message on; the other classes answer with a
 * fixed sentence and leave the detail in the log.
 */
#include "updater_error.hpp"

#include "updater_log.hpp"

namespace brelvano::app::updater {
namespace {

enum class Mapped : std::uint8_t { S, R, D, F };

Mapped classify(UpdaterErrorKind kind, UpdateStage stage) {
  using K = UpdaterErrorKind;
  switch (kind) {
    case K::signature_invalid:
    case K::signature_other_version:
    case K::signature_no_version:
      return Mapped::S;
    case K::io:
    case K::http:
    case K::http_status:
      // The stage decides here: an io failure answers kUnreachableMessage at Check but
      // kDownloadMessage at Download.
      return stage == UpdateStage::Check ? Mapped::R : Mapped::D;
    case K::bad_version:
    case K::bad_release:
    case K::no_valid_release:
    case K::bad_url:
    case K::no_platform_entry:
      return stage == UpdateStage::Check ? Mapped::R : Mapped::F;
    // A kind added to the enum without a case above lands here, so its own text reaches the user
    // as an internal error.
    default:
      return Mapped::F;
  }
}

}  // namespace

CommandError update_command_error(const UpdaterError& failure, UpdateStage stage) {
  const Mapped mapped = classify(failure.kind(), stage);
  // F returns before the log line below, since its error already carries the detail.
  if (mapped == Mapped::F) {
    return CommandError::internal(fmt::format("{}: {}",
                                              stage == UpdateStage::Check ? "Update check failed" : "Update install failed",
                                              failure.message()));
  }
  kUpdaterLog.info("update {} failed: {}", update_stage_name(stage), failure.message());
  const std::string_view message = mapped == Mapped::S   ? kSignatureMessage
                                   : mapped == Mapped::R ? kUnreachableMessage
                                                         : kDownloadMessage;
  return CommandError{ErrorCode::UpdateUnavailable, std::string(message)};
}

}  // namespace brelvano::app::updater
