#pragma once

#include "brelvano/base/log.hpp"

#include <spdlog/spdlog.h>

namespace brelvano::compositor {

// The compositor's loggers come from base's one registry, so whatever the program
// installed as its logging set-up applies.
using base::log_target;

inline constexpr const char* kLogGpu = "brelvano_compositor::gpu";
inline constexpr const char* kLogTarget = "brelvano_compositor::target";
inline constexpr const char* kLogText = "brelvano_compositor::text";
inline constexpr const char* kLogCanvas = "brelvano_compositor::canvas";
inline constexpr const char* kLogToolLayer = "brelvano_compositor::tool_layer";

}  // namespace brelvano::compositor
