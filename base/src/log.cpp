#include "brelvano/base/log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>

#include <map>
#include <mutex>
#include <string>

namespace brelvano::base {
namespace {

LogRouting start_up_routing() {
  return LogRouting{std::make_shared<spdlog::sinks::stderr_color_sink_mt>(),
                    [](std::string_view) { return spdlog::level::info; }};
}

// Process-wide and never freed: detached threads may still log while the
// process ends, so nothing here may have a destructor that runs at exit.
struct Registry {
  std::mutex mutex;
  LogRouting routing = start_up_routing();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
  static auto* instance = new Registry();
  return *instance;
}

}  // namespace

void install_log_routing(LogRouting routing) {
  auto& state = registry();
  const std::scoped_lock lock(state.mutex);
  state.routing = std::move(routing);
  state.loggers.clear();
}

void reset_log_routing_for_testing() { install_log_routing(start_up_routing()); }

std::shared_ptr<spdlog::logger> log_target(std::string_view target) {
  auto& state = registry();
  const std::scoped_lock lock(state.mutex);
  if (auto found = state.loggers.find(target); found != state.loggers.end()) {
    return found->second;
  }
  auto logger = std::make_shared<spdlog::logger>(std::string(target), state.routing.sink);
  logger->set_level(state.routing.level_for(target));
  // Lines go out unbuffered: a crash or _exit must not eat the last ones.
  logger->flush_on(spdlog::level::trace);
  state.loggers.emplace(std::string(target), logger);
  return logger;
}

bool log_enabled(std::string_view target, spdlog::level::level_enum level) {
  auto& state = registry();
  const std::scoped_lock lock(state.mutex);
  const auto allowed = state.routing.level_for(target);
  return allowed != spdlog::level::off && level >= allowed;
}

}  // namespace brelvano::base
