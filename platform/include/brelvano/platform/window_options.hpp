#pragma once

// How every panel of the program is configured, right after it is created and
// before it is first shown. Main thread only (its callers run there).

#include <cstdint>

#include "brelvano/platform/error.hpp"

typedef struct _GtkWindow GtkWindow;

namespace brelvano::platform {

enum class PanelLevel : std::uint8_t { ScreenSaver, Floating, Normal };

// The stacking level each value stood for; X11 has no numeric levels, so only
// "above normal windows" (_NET_WM_STATE_ABOVE) or not survives of it.
constexpr int window_level(PanelLevel level) {
  switch (level) {
    case PanelLevel::ScreenSaver:
      return 1000;
    case PanelLevel::Floating:
      return 3;
    case PanelLevel::Normal:
      return 0;
  }
  return 0;
}

struct WindowOptions {
  bool ignores_mouse = false;         // an empty input shape: clicks reach the windows below
  bool exclude_from_capture = false;  // recorded; X11 cannot keep a window out of captures
  bool all_spaces = false;            // on every desktop (_NET_WM_DESKTOP 0xFFFFFFFF)
  bool transparent = false;           // an ARGB visual, no decorations, nothing painted behind
  PanelLevel level = PanelLevel::Normal;
  bool operator==(const WindowOptions&) const = default;
};

enum class SharingType : std::uint8_t { NoSharing = 0, ReadOnly = 1 };

// Configures one panel. The ARGB visual can only be chosen before the window is realised;
// the input shape is applied now or, for a window not yet realised, when it is.
void apply_window_options(GtkWindow* window, const WindowOptions& options);

// Records the sharing type asked for the panel and reports that it cannot be applied:
// Unsupported "sharing type". The recorded value stays readable for the program's logic.
Result<> set_sharing_type(GtkWindow* window, SharingType type);
SharingType recorded_sharing_type(GtkWindow* window);

}  // namespace brelvano::platform
