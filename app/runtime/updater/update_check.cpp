/*
 * Decides whether a newer release is on offer, and reports it both as a status for display and as
 * the data an install needs. check_inputs gathers the settings of the running program,
 * check_for_update passes them through the gate and the user's setting before it asks the
 * endpoints, and check_update_status keeps just the status part. A check that is switched off, or
 * finds nothing newer, is a success without `available`; errors are left for a missing state and a
 * failed endpoint search.
 */
#include "update_check.hpp"

#include <nlohmann/json.hpp>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/compiled_config.hpp"
#include "brelvano/app/plugins.hpp"
#include "brelvano/app/shell.hpp"
#include "brelvano/core/text.hpp"
#include "updater_log.hpp"

namespace brelvano::app::updater {

std::string update_status_json(const UpdateStatus& status) {
  nlohmann::ordered_json out;
  out["currentVersion"] = status.current_version;
  if (status.available) {
    nlohmann::ordered_json available;
    available["version"] = status.available->version;
    available["releasedAt"] = status.available->released_at;
    available["notes"] = status.available->notes ? nlohmann::ordered_json(*status.available->notes) : nullptr;
    out["available"] = std::move(available);
  } else {
    out["available"] = nullptr;
  }
  return out.dump();
}

UpdaterShared& updater_shared() {
  static auto* shared = new UpdaterShared();
  return *shared;
}

UpdaterRuntime& updater_runtime() {
  static auto* runtime = new UpdaterRuntime();
  return *runtime;
}

std::expected<CheckResult, CommandError> check_for_update(const CheckInputs& inputs, UpdateCheckTrigger trigger) {
  CheckResult result;
  result.status.current_version = inputs.current_version;
  if (!inputs.state) return std::unexpected(CommandError::internal("state not ready"));
  const auto endpoints = configured_update_endpoints(inputs.values);
  if (!endpoints) {
    kUpdaterLog.info("updater: not configured (placeholder pubkey or non-https endpoint); no request made");
    return result;
  }
  bool enabled = false;
  {
    // The block ends the read lock before the request, so a slow server can't hold up a settings
    // change.
    const std::shared_lock lock(inputs.state->settings->lock);
    enabled = inputs.state->settings->value.checkForUpdates;
  }
  if (!enabled && trigger != UpdateCheckTrigger::Manual) return result;
  // Set before the request, so it stays true when the request then fails.
  if (inputs.shared != nullptr) inputs.shared->update_request_made.store(true);

  const SelfUpdater self_updater(inputs.values, *endpoints, inputs.trust, inputs.limits);
  auto offered = self_updater.check();
  if (!offered) return std::unexpected(update_command_error(offered.error(), UpdateStage::Check));
  if (!*offered) return result;
  Release& release = **offered;
  const auto running = core::parse_semver(core::trim_white_space(inputs.current_version));
  const auto found = core::parse_semver(core::trim_white_space(release.version_text));
  // Equal counts as not newer: with 1.4.0 running, 1.4.0 and 1.3.9 are ignored and 1.4.1 passes. A
  // version that doesn't parse, on either side, ends here too.
  if (!running || !found || core::compare_semver(*found, *running) != std::strong_ordering::greater) {
    kUpdaterLog.warn("updater: ignoring {} (not newer than {})", release.version_text, inputs.current_version);
    return result;
  }
  // Copied before the next line moves `release` away; in the other order this would read
  // moved-from texts.
  result.status.available = AvailableUpdate{release.version_text, release.released_at, release.notes};
  // The separate endpoints are the gate's trimmed ones, not those in `values`.
  result.update = FoundUpdate{std::move(release), inputs.values, *endpoints, inputs.trust, inputs.limits};
  return result;
}

std::expected<UpdateStatus, CommandError> check_update_status(const CheckInputs& inputs, UpdateCheckTrigger trigger) {
  auto checked = check_for_update(inputs, trigger);
  if (!checked) return std::unexpected(std::move(checked.error()));
  return std::move(checked->status);
}

CheckInputs check_inputs(const AppHandle& app) {
  CheckInputs inputs;
  inputs.shared = &updater_shared();
  inputs.trust = updater_runtime().trust();
  inputs.limits = updater_runtime().limits();
  // Without an app the state stays null, so check_for_update answers "state not ready".
  if (!app) {
    inputs.current_version = build_compiled_config().version;
    return inputs;
  }
  inputs.state = app->try_state<AppState>();
  inputs.current_version = app->config().version;
  if (const auto* plugin = app->plugin<UpdaterPlugin>()) {
    inputs.values = UpdaterValues{plugin->pubkey(), plugin->endpoints(), plugin->require_signed_version()};
  } else {
    inputs.values = updater_values_from(app->config().plugin("updater"));
  }
  return inputs;
}

}  // namespace brelvano::app::updater
