#include "brelvano/compositor/log.hpp"

#include <mutex>

namespace brelvano::compositor {

std::shared_ptr<spdlog::logger> log_target(const std::string& name) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (auto existing = spdlog::get(name)) {
    return existing;
  }
  auto fallback = spdlog::default_logger();
  auto logger = std::make_shared<spdlog::logger>(name, fallback->sinks().begin(),
                                                 fallback->sinks().end());
  logger->set_level(fallback->level());
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace brelvano::compositor
