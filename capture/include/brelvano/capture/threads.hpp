#pragma once

// Small helpers for the capture threads and their log lines.

#include <memory>
#include <string_view>

namespace spdlog {
class logger;
}

namespace brelvano::capture {

// Names the calling thread. The system keeps at most 15 bytes of a name, so
// longer names ("capture-watch-4194311") are cut there; the full name belongs
// in log lines. A naming failure is ignored: it never stops a thread.
void set_current_thread_name(std::string_view name) noexcept;

// The logger of one log target (a module path such as
// "brelvano_capture_x11::imp::stream"), created on first use with the default
// logger's sinks and level unless the program registered it already. The
// compositor makes its loggers through this too.
std::shared_ptr<spdlog::logger> log_target(std::string_view target);

}  // namespace brelvano::capture
