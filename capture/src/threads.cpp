/*
 * Names the calling thread and hands out named spdlog loggers, each created on first request with
 * the default logger's sinks and level.
 */
#include "brelvano/capture/threads.hpp"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <string>

namespace brelvano::capture {

void set_current_thread_name(std::string_view name) noexcept {
  char buffer[16] = {};
  // Linux allows 16 bytes including the terminator and rejects longer names, so the name is cut to
  // 15; the zeroed buffer supplies the terminator.
  const std::size_t n = name.size() < 15 ? name.size() : 15;
  name.copy(buffer, n);
  (void)pthread_setname_np(pthread_self(), buffer);
}

std::shared_ptr<spdlog::logger> log_target(std::string_view target) {
  const std::string name(target);
  if (auto existing = spdlog::get(name)) {
    return existing;
  }
  auto fallback = spdlog::default_logger();
  auto logger = std::make_shared<spdlog::logger>(name, fallback->sinks().begin(),
                                                 fallback->sinks().end());
  logger->set_level(fallback->level());
  try {
    spdlog::register_logger(logger);
  } catch (const spdlog::spdlog_ex&) {
    // Another thread registered it first; use theirs.
    if (auto existing = spdlog::get(name)) {
      return existing;
    }
  }
  return logger;
}

}  // namespace brelvano::capture
