#pragma once

// The update check shared by the thread, Studio's start-up check and the user's check:
// the gate, the request through the self-updater and the version comparison. Its
// process-wide state lives as long as the process and is never freed.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "brelvano/app/command_error.hpp"
#include "self_updater.hpp"
#include "update_gate.hpp"

namespace brelvano::app {
struct AppState;
class Shell;
using AppHandle = std::shared_ptr<Shell>;
}  // namespace brelvano::app

namespace brelvano::app::updater {

enum class UpdateCheckTrigger : std::uint8_t { Background, Launch, Manual };

struct AvailableUpdate {
  std::string version;
  std::string released_at;
  std::optional<std::string> notes;
};
struct UpdateStatus {
  std::string current_version;
  std::optional<AvailableUpdate> available;
};
// {"currentVersion":…,"available":null|{"version","releasedAt","notes"}}, in that order.
std::string update_status_json(const UpdateStatus& status);

// A download whose signature verified, kept while a session ran.
struct KeptDownload {
  std::string version;
  std::string bytes;
};

struct UpdaterShared {
  std::atomic<bool> update_request_made{false};
  std::mutex announce_lock;
  std::optional<std::string> last_announced_update_version;
  std::mutex kept_lock;
  std::optional<KeptDownload> kept_update_download;
};
UpdaterShared& updater_shared();

// The release a check found, with the client settings it was found with.
struct FoundUpdate {
  Release release;
  UpdaterValues values;
  std::vector<std::string> endpoints;
  TrustConfig trust;
  TransferLimits limits;
};

// What one check reads besides the network.
struct CheckInputs {
  std::shared_ptr<AppState> state;  // none: "state not ready"
  std::string current_version;
  UpdaterValues values;
  TrustConfig trust = TrustConfig::system_store();
  TransferLimits limits;
  UpdaterShared* shared = nullptr;
};

struct CheckResult {
  UpdateStatus status;
  std::optional<FoundUpdate> update;
};

std::expected<CheckResult, CommandError> check_for_update(const CheckInputs& inputs, UpdateCheckTrigger trigger);
std::expected<UpdateStatus, CommandError> check_update_status(const CheckInputs& inputs, UpdateCheckTrigger trigger);

// The seams of the running program; every member has the real default. The test program
// swaps the trust for its CA.
struct UpdaterRuntime {
  std::function<TrustConfig()> trust = [] { return TrustConfig::system_store(); };
  std::function<TransferLimits()> limits = [] { return TransferLimits{}; };
};
UpdaterRuntime& updater_runtime();

// The inputs of a check in the running program: its state, version and `updater` values.
CheckInputs check_inputs(const AppHandle& app);

}  // namespace brelvano::app::updater
