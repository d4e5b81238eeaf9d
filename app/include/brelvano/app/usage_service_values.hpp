#pragma once

// Part of the compiled configuration (compiled_config.hpp), apart from it so that the usage
// sender can take them without the configuration's JSON values.

#include <string>

namespace brelvano::app {

// Build values that are not plug-in settings.
struct UsageServiceValues {
  std::string key_prefix;    // three lower-case letters and "_"
  std::string default_host;  // used when `analytics` gives no host
};
UsageServiceValues usage_service_values();

}  // namespace brelvano::app
