#pragma once

// The one registry of log targets. A target is the module path of the code
// that logs ("brelvano_capture_x11::imp::stream"); each has one logger, made
// on first use. Every module logs through here; the program installs its
// filter and sink once at start (the app's logging set-up), and every logger
// made or looked up after that writes through them.

#include <spdlog/common.h>
#include <spdlog/logger.h>

#include <functional>
#include <memory>
#include <string_view>
#include <utility>

namespace brelvano::base {

// Where lines go and which print: `level_for` gives a target's level (off:
// nothing prints for it). Until the program installs its own, every target
// prints at info and above on stderr.
struct LogRouting {
  spdlog::sink_ptr sink;
  std::function<spdlog::level::level_enum(std::string_view target)> level_for;
};

// Replaces the routing; loggers made before are dropped, so that the next
// lookup of each target makes it anew on the new sink.
void install_log_routing(LogRouting routing);
// Back to the start-up routing (tests).
void reset_log_routing_for_testing();

// The logger of one target (created on first use, sharing the routing's sink).
std::shared_ptr<spdlog::logger> log_target(std::string_view target);
bool log_enabled(std::string_view target, spdlog::level::level_enum level);

// A named target for the modules' own constants:
//   inline constexpr LogTarget kStorageLog{"brelvano_app_lib::storage"};
class LogTarget {
 public:
  explicit constexpr LogTarget(const char* name) : name_(name) {}
  [[nodiscard]] const char* name() const { return name_; }
  [[nodiscard]] std::shared_ptr<spdlog::logger> get() const { return log_target(name_); }
  [[nodiscard]] bool enabled(spdlog::level::level_enum level) const { return log_enabled(name_, level); }

  template <typename... Args>
  void debug(spdlog::format_string_t<Args...> fmt, Args&&... args) const {
    get()->debug(fmt, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void info(spdlog::format_string_t<Args...> fmt, Args&&... args) const {
    get()->info(fmt, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void warn(spdlog::format_string_t<Args...> fmt, Args&&... args) const {
    get()->warn(fmt, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void error(spdlog::format_string_t<Args...> fmt, Args&&... args) const {
    get()->error(fmt, std::forward<Args>(args)...);
  }

 private:
  const char* name_;
};

}  // namespace brelvano::base
