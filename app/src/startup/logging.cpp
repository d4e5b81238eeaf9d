/*
 * Routes the program's log messages through one sink that filters by target and writes coloured
 * lines to a stream. A directive text is parsed into a LogFilter, which then serves twice: the
 * logging base asks it for the level of a target, and FilteredSink asks it again for each message
 * by logger name. spdlog's default logger is replaced so that it ends in the same sink.
 * Installation happens under a lock and only the first one takes effect, until the testing reset
 * clears the flag.
 */
#include "brelvano/app/logging.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>

namespace brelvano::app {
namespace {

// The cast to unsigned char is needed because std::isspace is undefined for negative char values,
// which bytes outside ASCII can be. Text of nothing but spaces ends up empty.
std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// Case does not matter, but the word must match whole: "WARN" is accepted, "warning" is not. The
// nullopt lets parse_log_filter take a lone word as a target name instead.
std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "off") return spdlog::level::off;
  if (lower == "error") return spdlog::level::err;
  if (lower == "warn") return spdlog::level::warn;
  if (lower == "info") return spdlog::level::info;
  if (lower == "debug") return spdlog::level::debug;
  if (lower == "trace") return spdlog::level::trace;
  return std::nullopt;
}

// A prefix ends at a "::" boundary: "net" covers "net" and "net::http", but not "network".
bool covers(std::string_view prefix, std::string_view target) {
  if (!target.starts_with(prefix)) return false;
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

// env_logger-style level words, upper case, padded to five.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view word;
    switch (msg.level) {
      case spdlog::level::trace: word = "TRACE"; break;
      case spdlog::level::debug: word = "DEBUG"; break;
      case spdlog::level::info: word = "INFO "; break;
      case spdlog::level::warn: word = "WARN "; break;
      // Critical messages land here too and are shown as ERROR.
      default: word = "ERROR"; break;
    }
    dest.append(word.data(), word.data() + word.size());
  }
  // spdlog clones a formatter together with its custom flags; this one has no state, so a fresh
  // object will do.
  [[nodiscard]] std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // The flag has to be added before set_pattern, which compiles the pattern and looks up '*' while
  // doing so. The colour covers only the level word, between %^ and %$.
  formatter->add_flag<LevelFlag>('*').set_pattern("[%Y-%m-%dT%H:%M:%S.%eZ %^%*%$ %n] %v");
  return formatter;
}

// Wraps another sink, which it owns, and passes on only what the filter allows for the message's
// logger name. The filter does not change after construction, so log reads it without a lock.
class FilteredSink final : public spdlog::sinks::sink {
 public:
  FilteredSink(std::unique_ptr<spdlog::sinks::sink> inner, LogFilter filter)
      : inner_(std::move(inner)), filter_(std::move(filter)) {
    inner_->set_formatter(make_formatter());
  }
  void log(const spdlog::details::log_msg& msg) override {
    if (filter_.enabled(std::string_view(msg.logger_name.data(), msg.logger_name.size()), msg.level)) {
      inner_->log(msg);
    }
  }
  void flush() override { inner_->flush(); }
  void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    inner_->set_formatter(std::move(formatter));
  }

 private:
  std::unique_ptr<spdlog::sinks::sink> inner_;
  LogFilter filter_;
};

spdlog::color_mode to_color_mode(LogStyle style) {
  switch (style) {
    case LogStyle::always: return spdlog::color_mode::always;
    case LogStyle::never: return spdlog::color_mode::never;
    // Left to spdlog, which colours the output if the stream is a terminal that supports it.
    case LogStyle::automatic: break;
  }
  return spdlog::color_mode::automatic;
}

// Whether the program's routing is in: only the first install counts.
std::atomic<bool> g_installed{false};

void route_through(spdlog::sink_ptr sink, const LogFilter& filter) {
  // The sink is copied here and moved into the fallback logger below, so this call has to come
  // first. The lambda keeps its own copy of the filter, as the caller's may be gone when a target
  // is looked up.
  base::install_log_routing(
      {sink, [filter](std::string_view target) { return filter.level_for(target); }});
  // Code that logs through spdlog's default logger goes the same way.
  auto fallback = std::make_shared<spdlog::logger>("brelvano", std::move(sink));
  // The most verbose level of any directive: the logger drops early what no target could want, and
  // the sink decides the rest by name.
  fallback->set_level(filter.max_level());
  // Trace is the lowest level, so each message that gets through is flushed at once.
  fallback->flush_on(spdlog::level::trace);
  spdlog::set_default_logger(fallback);
}

}  // namespace

LogFilter::LogFilter(std::vector<LogDirective> directives) : directives_(std::move(directives)) {}

// The longest covering target wins, and of two equally long ones the later. A bare level counts
// only while no target matches, wherever it stands in the list. With
// "net::http=debug,net=warn,info", "net::http::client" gets debug, "net::dns" warn and "disk"
// info. Without any match the answer is off.
spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
  const LogDirective* best = nullptr;
  std::size_t best_length = 0;
  for (const auto& directive : directives_) {
    if (!directive.target) {
      if (best == nullptr) best = &directive;
      else if (!best->target) best = &directive;  // a later bare level replaces an earlier one
      continue;
    }
    if (covers(*directive.target, target) &&
        (best == nullptr || !best->target || directive.target->size() >= best_length)) {
      best = &directive;
      best_length = directive.target->size();
    }
  }
  return best != nullptr ? best->level : spdlog::level::off;
}

bool LogFilter::enabled(std::string_view target, spdlog::level::level_enum level) const {
  const auto allowed = level_for(target);
  // Off is the highest value in spdlog's order, so the comparison alone would let a message of
  // level off through.
  return allowed != spdlog::level::off && level >= allowed;
}

// spdlog's levels grow with severity, so the smallest value is the most verbose: "info,net=debug"
// gives debug. Without a directive that enables something it stays off.
spdlog::level::level_enum LogFilter::max_level() const {
  auto most = spdlog::level::off;
  for (const auto& directive : directives_) {
    if (directive.level != spdlog::level::off && directive.level < most) most = directive.level;
  }
  return most;
}

// Splits at commas and skips empty parts. "info, net = warn,disk" gives a bare info, net at warn,
// and disk at trace, since a lone word that is no level names a target. Parts such as "net=",
// "=info" or "net=loud" go to rejected, and the others still apply.
ParsedLogFilter parse_log_filter(std::string_view filter_text) {
  ParsedLogFilter parsed;
  std::vector<LogDirective> directives;
  while (true) {
    const auto comma = filter_text.find(',');
    const auto raw = filter_text.substr(0, comma);
    const auto part = trim(raw);
    if (!part.empty()) {
      const auto equals = part.find('=');
      if (equals == std::string_view::npos) {
        if (auto level = parse_level(part)) {
          directives.push_back({std::nullopt, *level});
        } else {
          directives.push_back({std::string(part), spdlog::level::trace});
        }
      } else {
        const auto name = trim(part.substr(0, equals));
        const auto level_text = trim(part.substr(equals + 1));
        const auto level = parse_level(level_text);
        if (name.empty() || !level || level_text.find('=') != std::string_view::npos) {
          parsed.rejected.emplace_back(part);
        } else {
          directives.push_back({std::string(name), *level});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    filter_text.remove_prefix(comma + 1);
  }
  // Empty text, or text whose parts were all rejected, leaves errors only, not silence.
  if (directives.empty()) {
    directives.push_back({std::nullopt, spdlog::level::err});
  }
  parsed.filter = LogFilter(std::move(directives));
  return parsed;
}

std::string default_log_directive() {
  return std::string("info,") + kGpuLayerTarget + "=warn";
}

LogStyle parse_log_style(const char* value) {
  if (value == nullptr) return LogStyle::automatic;
  const std::string_view text(value);
  if (text == "always") return LogStyle::always;
  if (text == "never") return LogStyle::never;
  return LogStyle::automatic;
}

spdlog::sink_ptr make_filtered_sink(std::FILE* stream, LogStyle style, LogFilter filter) {
  auto inner = std::make_unique<spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>>(
      stream, to_color_mode(style));
  return std::make_shared<FilteredSink>(std::move(inner), std::move(filter));
}

bool install_logger() {
  return install_logger(std::getenv(kLogFilterVariable), std::getenv(kLogStyleVariable), stderr);
}

bool install_logger(const char* filter_value, const char* style_value, std::FILE* stream) {
  static std::mutex install_mutex;
  const std::scoped_lock lock(install_mutex);
  if (g_installed.load()) return false;
  // Only an unset variable brings the default directives. One that is set but empty is parsed as
  // it stands, which leaves errors only.
  const std::string directives = filter_value != nullptr ? std::string(filter_value) : default_log_directive();
  auto parsed = parse_log_filter(directives);
  for (const auto& rejected : parsed.rejected) {
    // Written with fprintf because the routing is not in place yet.
    std::fprintf(stderr, "warning: invalid log directive '%s', ignoring it\n", rejected.c_str());
  }
  route_through(make_filtered_sink(stream, parse_log_style(style_value), parsed.filter), parsed.filter);
  g_installed.store(true);
  return true;
}

// Puts the default routing back and clears the flag, so that the next install_logger takes effect
// again.
void reset_logger_for_testing() {
  const auto filter = parse_log_filter(default_log_directive()).filter;
  route_through(make_filtered_sink(stderr, LogStyle::automatic, filter), filter);
  g_installed.store(false);
}

}  // namespace brelvano::app
