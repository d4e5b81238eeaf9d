#pragma once

#include <memory>

#include <spdlog/logger.h>

namespace brelvano::app {

inline constexpr const char* kCanvasLogTarget = "brelvano_app_lib::runtime::canvas";

// The logger of the canvas, its render thread and its theme-image loaders.
std::shared_ptr<spdlog::logger> canvas_log();

}  // namespace brelvano::app
