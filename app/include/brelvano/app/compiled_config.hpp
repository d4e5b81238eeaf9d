#pragma once

// The configuration the shell is built from, fixed when the program is built.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelvano/app/usage_service_values.hpp"
#include "brelvano/app/window_definition.hpp"

namespace brelvano::app {

struct CompiledConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowDefinition> windows;
  std::string content_security_policy;
  std::string frontend_dist;
  std::optional<std::string> dev_url;  // development builds only
  std::vector<std::string> bundle_icons;
  nlohmann::json plugins = nlohmann::json::object();  // plug-in name -> its settings

  // The read-only view: a missing entry gives null.
  [[nodiscard]] const nlohmann::json* plugin(std::string_view name) const;
  [[nodiscard]] const WindowDefinition* window(std::string_view label) const;
};

// A member of a plug-in's settings; missing or of another JSON type counts as absent.
std::optional<std::string> config_string(const nlohmann::json* object, std::string_view key);
std::optional<bool> config_bool(const nlohmann::json* object, std::string_view key);
const nlohmann::json* config_array(const nlohmann::json* object, std::string_view key);

struct PackageInfo {
  std::string product_name;
  std::string package_name;
  std::string description;
  std::string version_text;
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
};

// What the shell is built from. The Studio host adds its asset table and the
// command permissions beside it.
struct GeneratedContext {
  CompiledConfig config;
  PackageInfo package;
};

// A version text "major.minor.patch" of decimal numbers without leading zeros; none for any
// other text. Usable when the program is built: the build's own version is checked then.
struct PackageVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
};
constexpr std::optional<PackageVersion> parse_package_version(std::string_view text) {
  std::uint64_t parts[3] = {};
  std::size_t part = 0;
  std::size_t digits = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      if (digits == 0 || (digits > 1 && text[i - digits] == '0')) return std::nullopt;
      if (i < text.size() && ++part > 2) return std::nullopt;
      digits = 0;
      continue;
    }
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (parts[part] > (UINT64_MAX - digit) / 10) return std::nullopt;
    parts[part] = parts[part] * 10 + digit;
    ++digits;
  }
  if (part != 2) return std::nullopt;
  return PackageVersion{parts[0], parts[1], parts[2]};
}

CompiledConfig build_compiled_config();
GeneratedContext build_app_configuration();

// Why a configuration could not be built: the notice's text.
struct ConfigurationError {
  std::string message;
};
using ConfigurationBuilder = std::function<std::expected<GeneratedContext, ConfigurationError>()>;

// Runs the builder (`build_app_configuration` by default) on the thread "brelvano-config"
// with an 8 MiB stack and waits. A thread that cannot be created: "unable to create thread
// with 8MiB stack: {}" on stderr and exit 101. A build that fails: "the generated
// configuration failed during its creation: {}" on stderr and exit 101.
GeneratedContext build_context_on_configuration_thread();
GeneratedContext build_context_on_configuration_thread(ConfigurationBuilder builder);

inline constexpr std::size_t kConfigurationThreadStack = 8 * 1024 * 1024;

}  // namespace brelvano::app
