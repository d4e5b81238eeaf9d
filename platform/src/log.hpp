#pragma once

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace brelvano::platform {

// The logger of one platform target ("brelvano_platform::native_view", ...), made with the
// program's sinks on first use.
std::shared_ptr<spdlog::logger> log_target(const std::string& name);

inline constexpr const char* kLogNativeView = "brelvano_platform::native_view";
inline constexpr const char* kLogWindow = "brelvano_platform::window";
inline constexpr const char* kLogDisplay = "brelvano_platform::display::imp";
inline constexpr const char* kLogWindowResize = "brelvano_platform::window_resize::imp";

}  // namespace brelvano::platform
