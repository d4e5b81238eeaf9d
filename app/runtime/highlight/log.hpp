#pragma once

#include "brelvano/base/log.hpp"

namespace brelvano::app {

// The highlight follower, its main-thread steps and the tab menu's actions.
inline constexpr base::LogTarget kHighlightLog{"brelvano_app_lib::runtime::highlight"};

}  // namespace brelvano::app
