#pragma once

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace brelvano::compositor {

// The logger of one compositor target ("brelvano_compositor::gpu", "...::target",
// "...::text"). Made on first use with the default logger's sinks, so whatever the
// program installed as its logging set-up applies.
std::shared_ptr<spdlog::logger> log_target(const std::string& name);

inline constexpr const char* kLogGpu = "brelvano_compositor::gpu";
inline constexpr const char* kLogTarget = "brelvano_compositor::target";
inline constexpr const char* kLogText = "brelvano_compositor::text";
inline constexpr const char* kLogCanvas = "brelvano_compositor::canvas";

}  // namespace brelvano::compositor
