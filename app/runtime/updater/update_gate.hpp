#pragma once

// The configuration gate: no server is contacted unless the build's `updater` settings
// carry a key that looks like a minisign public-key file and https endpoints only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace brelvano::app::updater {

// The updater's values as the build gives them.
struct UpdaterValues {
  std::string pubkey;
  std::vector<std::string> endpoints;  // the text elements, in order
  bool require_signed_version = true;
};

// From the `updater` plug-in settings; a missing or wrongly typed member counts as empty.
UpdaterValues updater_values_from(const nlohmann::json* updater);

// The endpoints as URLs ready to request, or none when the gate refuses.
std::optional<std::vector<std::string>> configured_update_endpoints(const UpdaterValues& values);

// Whether `url` parses as an absolute URL with a host (libcurl's parser).
bool url_parses(std::string_view url);

}  // namespace brelvano::app::updater
