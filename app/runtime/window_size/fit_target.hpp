#pragma once

// The arithmetic of fitting one window: the frame to ask for, and the second try when the
// application held its window to another size. Pure.

#include "brelvano/core/layout_types.hpp"
#include "brelvano/platform/display.hpp"
#include "runtime/window_size/fit_report.hpp"

namespace brelvano::app {

struct FitTarget {
  core::Rect frame;
  float pixel_ratio = 0.0f;         // canvas pixels per window pixel at exactly `frame`
  bool reaches_one_to_one = false;  // sharpest only: `frame` is the 1:1 size within 1 point
};

// For FitToCell or Sharpest (Restore gives the window's own frame back); `window` is its
// frame now, `cell_width` × `cell_height` the cell in canvas pixels.
FitTarget compute_resize_target(WindowSizeAction action, const core::Rect& window, const platform::ScreenFrame& screen,
                                float cell_width, float cell_height);

// Asked `target`, the window took `actual`: the frame to ask for next, keeping the
// asked aspect on the side the application limits, on `visible` around `actual`'s centre.
core::Rect limited_window_retry(const core::Rect& target, const core::Rect& actual, const core::Rect& visible);

}  // namespace brelvano::app
