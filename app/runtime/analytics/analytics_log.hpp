/*
 * Gives analytics code and usage commands separate log targets, shared by every file including
 * this.
 */
#pragma once

#include "brelvano/app/logging.hpp"

namespace brelvano::app::analytics {

inline constexpr LogTarget kAnalyticsLog{"brelvano_app_lib::runtime::analytics"};
inline constexpr LogTarget kUsageCommandsLog{"brelvano_app_lib::commands::usage_stats"};

}  // namespace brelvano::app::analytics
