/*
 * Gives the updater's sources one log target to share.
 */
#pragma once

#include "brelvano/app/logging.hpp"

namespace brelvano::app::updater {

inline constexpr LogTarget kUpdaterLog{"brelvano_app_lib::runtime::updater"};

}  // namespace brelvano::app::updater
