#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>

#include "brelvano/platform/window_highlight.hpp"

namespace brelvano::platform::testing {

// A live terminal's overlays over `window`, as the follower would ask for them; without
// `tools`, only its highlight.
inline HighlightTarget terminal_target(Window window, std::uint64_t key, core::Rect frame = {100, 100, 300, 200},
                                       std::optional<WindowToolsConfig> tools = std::nullopt) {
  HighlightTarget t;
  t.title = "Terminal";
  t.badge = "● Live";
  t.color = {30, 142, 90, 255};
  t.key = key;
  t.window_number = window;
  t.on_screen = true;
  t.frame = frame;
  t.tools = tools;
  return t;
}

}  // namespace brelvano::platform::testing
