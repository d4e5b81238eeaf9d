/*
 * Forwards a logger lookup by name to the base library.
 */
#include "log.hpp"

#include "brelvano/base/log.hpp"

namespace brelvano::platform {

std::shared_ptr<spdlog::logger> log_target(const std::string& name) { return base::log_target(name); }

}  // namespace brelvano::platform
