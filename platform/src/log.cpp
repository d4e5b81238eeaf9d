#include "log.hpp"

#include "brelvano/capture/threads.hpp"

namespace brelvano::platform {

std::shared_ptr<spdlog::logger> log_target(const std::string& name) {
  return capture::log_target(name);
}

}  // namespace brelvano::platform
