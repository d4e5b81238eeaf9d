/*
 * Fetches the canvas logger through log_target under the canvas target name.
 */
#include "log.hpp"

#include "brelvano/app/logging.hpp"

namespace brelvano::app {

std::shared_ptr<spdlog::logger> canvas_log() { return log_target(kCanvasLogTarget); }

}  // namespace brelvano::app
