#pragma once

#include "brelvano/base/log.hpp"

namespace brelvano::app::window_tools {

// The window-tools thread, its layers and its messages.
inline constexpr base::LogTarget kWindowToolsLog{"brelvano_app_lib::runtime::window_tools"};

}  // namespace brelvano::app::window_tools
