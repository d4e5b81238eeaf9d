#pragma once

// One window of the compiled configuration (compiled_config.hpp), apart from it so that the
// Studio host's options can hold one without the configuration's JSON values.

#include <string>

namespace brelvano::app {

struct WindowDefinition {
  std::string label;
  std::string url;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool drag_drop_enabled = false;
  bool zoom_hotkeys_enabled = false;
};

}  // namespace brelvano::app
