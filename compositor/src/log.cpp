#include "brelvano/compositor/log.hpp"

#include "brelvano/capture/threads.hpp"

namespace brelvano::compositor {

// Registry loggers are made one way for every module below the app.
std::shared_ptr<spdlog::logger> log_target(const std::string& name) {
  return capture::log_target(name);
}

}  // namespace brelvano::compositor
