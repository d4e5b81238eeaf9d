/*
 * Carries an update from a fresh check to the restart, and claims the session start before it
 * installs. install_update looks at the session twice: early, to refuse before any network use,
 * and again once it has the bytes, when it also claims `session_starting`. If that claim fails,
 * the bytes go to the shared kept slot, where the next call finds them. After the claim, failures
 * go through `fail`, which releases it.
 */
#include "update_install.hpp"

#include "brelvano/app/app_state.hpp"
#include "updater_log.hpp"

namespace brelvano::app::updater {
namespace {

// A snapshot: the status can change once the lock is released, so install_update tests it again
// before it claims.
bool session_idle(AppState& state) {
  const std::lock_guard lock(state.session->lock);
  return state.session->value.status == core::SessionStatus::Idle;
}

CommandError session_active(std::string_view message) { return CommandError{ErrorCode::SessionActive, std::string(message)}; }

}  // namespace

std::expected<void, CommandError> install_update(const InstallInputs& inputs) {
  const auto& state = inputs.check.state;
  if (!state) return std::unexpected(CommandError::internal("state not ready"));
  if (!session_idle(*state)) return std::unexpected(session_active(kSessionRunsMessage));

  auto checked = check_for_update(inputs.check, UpdateCheckTrigger::Manual);
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (!checked->status.available || !checked->update) {
    return std::unexpected(CommandError{ErrorCode::NotFound, std::string(kNoUpdateMessage)});
  }
  const FoundUpdate& found = *checked->update;
  const std::string& version = found.release.version_text;
  UpdaterShared& shared = inputs.check.shared != nullptr ? *inputs.check.shared : updater_shared();
  const SelfUpdater self_updater(found.values, found.endpoints, found.trust, found.limits);

  std::optional<KeptDownload> kept;
  {
    const std::lock_guard lock(shared.kept_lock);
    // Empties the slot while taking from it, so two calls can't use the same bytes, and a kept
    // version that no longer matches is dropped.
    kept = std::exchange(shared.kept_update_download, std::nullopt);
  }
  std::string bytes;
  if (kept && kept->version == version) {
    bytes = std::move(kept->bytes);
  } else {
    // Frees an outdated archive before the new one is fetched, so memory doesn't hold both.
    kept.reset();
    auto downloaded = self_updater.download(found.release);
    if (!downloaded) return std::unexpected(update_command_error(downloaded.error(), UpdateStage::Download));
    bytes = std::move(*downloaded);
  }

  bool ours = false;
  {
    const std::lock_guard lock(state->session->lock);
    bool expected = false;
    // Status and claim are settled under one lock. The exchange fails when `session_starting` is
    // already true, so a start under way counts like a running session.
    ours = state->session->value.status == core::SessionStatus::Idle &&
           state->session_starting.compare_exchange_strong(expected, true);
  }
  // The kept download's lock is never taken inside the session lock.
  if (!ours) {
    kUpdaterLog.info("update {} downloaded during a session; kept", version);
    const std::lock_guard keep(shared.kept_lock);
    shared.kept_update_download = KeptDownload{version, std::move(bytes)};
    return std::unexpected(session_active(kDownloadedDuringSessionMessage));
  }

  // From here `session_starting` is ours; only a failed install gives it back.
  auto fail = [&](const UpdaterError& error) {
    state->session_starting.store(false);
    return std::unexpected(update_command_error(error, UpdateStage::Download));
  };
  // Kept bytes haven't passed through download in this call, so the signature is checked here
  // against the release just found.
  if (auto verified = self_updater.verify(found.release, bytes); !verified) return fail(verified.error());
  if (!inputs.install_root) {
    return fail(UpdaterError(UpdaterErrorKind::not_installed_tree, "no per-user data folder"));
  }
  auto tree = running_install_tree(*inputs.install_root, inputs.running_program);
  if (!tree) return fail(tree.error());
  if (auto installed = install_version(*tree, version, bytes, inputs.extract_limits); !installed) {
    return fail(installed.error());
  }
  std::string().swap(bytes);

  kUpdaterLog.info("update {} installed; restarting", version);
  // Success leaves `session_starting` set. The teardown has to come first, because in the running
  // program the restart doesn't return.
  if (inputs.teardown) inputs.teardown();
  if (inputs.restart) inputs.restart(tree->launcher());
  return {};
}

}  // namespace brelvano::app::updater
