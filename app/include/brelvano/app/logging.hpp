#pragma once

// The process-wide log facade: spdlog writes the lines, our own directive
// parser decides which targets print. A target is the module path of the code
// that logs ("brelvano_app_lib::storage"); a directive names a target prefix and
// a level, and the most specific prefix that matches a target decides for it.

#include "brelvano/base/log.hpp"

#include <spdlog/common.h>
#include <spdlog/logger.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelvano::app {

// The environment variables that replace the default filter and set the style.
inline constexpr const char* kLogFilterVariable = "BRELVANO_LOG";
inline constexpr const char* kLogStyleVariable = "BRELVANO_LOG_STYLE";

// The targets the default filter names apart from everything else: the GPU
// layer (the compositor's GL call layer, which also reports shader compilation
// and link failures) starts at warn. Each is a target its module declares.
inline constexpr const char* kGpuLayerTarget = "brelvano_compositor::gpu";

struct LogDirective {
  std::optional<std::string> target;  // none: every target
  spdlog::level::level_enum level = spdlog::level::info;
};

class LogFilter {
 public:
  LogFilter() = default;
  explicit LogFilter(std::vector<LogDirective> directives);

  // The level in force for a target: the directive with the longest target
  // that equals the name or is a module-path prefix of it ("a::b" covers
  // "a::b::c", not "a::bc"); a directive without a target covers everything.
  // With no directive that covers the target, nothing prints for it.
  [[nodiscard]] spdlog::level::level_enum level_for(std::string_view target) const;
  [[nodiscard]] bool enabled(std::string_view target, spdlog::level::level_enum level) const;
  // The most verbose level of any directive: loggers below it never format a line.
  [[nodiscard]] spdlog::level::level_enum max_level() const;
  [[nodiscard]] const std::vector<LogDirective>& directives() const { return directives_; }

 private:
  std::vector<LogDirective> directives_;
};

struct ParsedLogFilter {
  LogFilter filter;
  std::vector<std::string> rejected;  // directives that did not parse, as written
};

// "level" or "target=level" or "target" (all levels), separated by commas.
// Levels: off, error, warn, info, debug, trace, in any letter case. A filter
// with no usable directive prints errors only.
ParsedLogFilter parse_log_filter(std::string_view filter_text);

// info for everything, warn for the GPU layer.
std::string default_log_directive();

enum class LogStyle { automatic, always, never };
// "always" and "never" as written; anything else (or nothing) is automatic.
LogStyle parse_log_style(const char* value);

// Builds the sink that every target logger writes through: colour per style
// onto `stream`, lines filtered by target.
spdlog::sink_ptr make_filtered_sink(std::FILE* stream, LogStyle style, LogFilter filter);

// Step 1 of the run step: read the two variables, report directives that do
// not parse on stderr, install the filter and sink into base's log registry. Only the first call in a process
// installs; a later one is dropped without a word. Returns whether it installed.
bool install_logger();
// The same with explicit inputs; tests use it through reset_logger_for_testing.
bool install_logger(const char* filter_value, const char* style_value, std::FILE* stream);
void reset_logger_for_testing();

// Every module's loggers come from base's one registry; the app installs its
// filter and sink into it.
using base::log_enabled;
using base::log_target;
using base::LogTarget;

// The targets of the app library.
inline constexpr LogTarget kAppLog{"brelvano_app_lib"};
inline constexpr LogTarget kStorageLog{"brelvano_app_lib::storage"};
inline constexpr LogTarget kStateLog{"brelvano_app_lib::state"};
inline constexpr LogTarget kCaptureRuntimeLog{"brelvano_app_lib::runtime::capture"};

}  // namespace brelvano::app
