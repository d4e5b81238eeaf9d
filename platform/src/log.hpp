#pragma once

// The platform's log targets, looked up in base's one registry.
#include "brelvano/base/log.hpp"

namespace brelvano::platform {

using base::log_target;

inline constexpr const char* kLogNativeView = "brelvano_platform::native_view";
inline constexpr const char* kLogWindow = "brelvano_platform::window";
inline constexpr const char* kLogDisplay = "brelvano_platform::display::imp";
inline constexpr const char* kLogWindowResize = "brelvano_platform::window_resize::imp";
// The window tools' panels: the input layer with its mouse monitor, and the toolbar.
inline constexpr const char* kLogInputLayer = "brelvano_platform::input_layer";
inline constexpr const char* kLogWindowToolsPanels = "brelvano_platform::window_highlight::imp";

}  // namespace brelvano::platform
