#pragma once

// The reply of fitting, 1:1 or restoring one window: what was asked of it, what it
// became, how sharp it is, and the sentence the user reads; and the command errors the
// one-window actions answer. Pure.

#include <cstdint>
#include <string>
#include <string_view>

#include "brelvano/app/command_error.hpp"
#include "brelvano/app/emitters.hpp"
#include "brelvano/core/layout_types.hpp"
#include "brelvano/platform/error.hpp"
#include "runtime/window_size/fit_report.hpp"
#include "runtime/window_size/fit_target.hpp"

namespace brelvano::app {

struct WindowSizeResult {
  std::uint32_t source = 0;
  WindowSizeAction action = WindowSizeAction::FitToCell;
  core::Rect requested;
  core::Rect actual;
  bool exact = false;       // actual within 1 point of requested on x, y, w and h
  bool one_to_one = false;  // sharpest only
  float pixel_ratio = 0.0f;  // canvas pixels per window pixel at actual; 0 for restore
  ToastLevel level = ToastLevel::Info;
  std::string message;
  friend bool operator==(const WindowSizeResult&, const WindowSizeResult&) = default;
};

// `requested` carries its pixel ratio and whether it is the 1:1 size itself; `cell_*` in
// canvas pixels; `scale` the screen's pixels per point.
WindowSizeResult build_window_size_result(std::uint32_t source, std::string_view label, WindowSizeAction action,
                                          const FitTarget& requested, float cell_width, float cell_height,
                                          float scale, const core::Rect& actual);

// {"source":…,"action":…,"requested":{x,y,w,h},"actual":{…},"exact":…,"oneToOne":…,
// "pixelRatio":…,"level":…,"message":…}, compact.
std::string window_size_result_json(const WindowSizeResult& result);

CommandError window_resize_error_message(std::string_view label, const platform::WindowResizeError& error);
CommandError session_ended_error();
CommandError no_display_error();
// "Brelvano needs Accessibility permission to resize {}. Turn Brelvano on in …".
CommandError accessibility_denied_error(std::string_view who);

// "{w}×{h}" of whole numbers, halves away from zero, NaN as 0, saturating.
std::string size_text(float width, float height);
// "{n}%" of 100 × ratio, rounded the same way.
std::string percent_text(float ratio);
// "Rect { x: 1.0, y: 2.0, w: 3.0, h: 4.0 }", the form the log lines show frames in.
std::string rect_debug(const core::Rect& rect);
// A float as those forms show it: shortest digits, whole values with ".0".
std::string debug_f32(float value);

}  // namespace brelvano::app
