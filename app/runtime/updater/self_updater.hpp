#pragma once

// Our own self-updater on HttpsClient: the manifest request, the download and its
// signature check. Nothing here touches the disk.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../https_client.hpp"
#include "release_manifest.hpp"
#include "update_gate.hpp"
#include "updater_error.hpp"

namespace brelvano::app::updater {

struct TransferLimits {
  std::chrono::seconds manifest_timeout{15};
  std::size_t manifest_cap = 1024 * 1024;
  // A whole archive on a slow link takes longer than the manifest's 15 s, so the download
  // ends after 15 s without progress or 10 min in all.
  std::chrono::seconds download_timeout{600};
  std::chrono::seconds download_stall{15};
  std::size_t archive_cap = std::size_t{512} * 1024 * 1024;
  int max_redirects = 5;
};

// "404 Not Found"; the code alone for one outside the table.
std::string status_with_reason(long status);

class SelfUpdater {
 public:
  SelfUpdater(UpdaterValues values, std::vector<std::string> endpoints, TrustConfig trust, TransferLimits limits = {});

  // The release the endpoints offer (tried in order), none for 204 or no entry at all.
  [[nodiscard]] std::expected<std::optional<Release>, UpdaterError> check() const;
  // The archive's bytes, verified against the signature.
  [[nodiscard]] std::expected<std::string, UpdaterError> download(const Release& release) const;
  // The signature check alone, with the signed-version rule when the build asks for it.
  [[nodiscard]] std::expected<void, UpdaterError> verify(const Release& release, std::string_view bytes) const;

 private:
  UpdaterValues values_;
  std::vector<std::string> endpoints_;
  HttpsClient client_;
  TransferLimits limits_;
};

}  // namespace brelvano::app::updater
