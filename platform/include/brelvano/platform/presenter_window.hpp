#pragma once

// The Presenter's top-level window: the window meeting apps capture, one canvas
// pixel per screen pixel. This is its GTK side only: building, showing or
// keeping it behind, the aspect lock, the size and state queries, and the
// events the canvas reacts to. Everything here runs on the main thread; the
// window manager decorates the window.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "brelvano/platform/error.hpp"

typedef struct _GtkWindow GtkWindow;

namespace brelvano::platform {

inline constexpr const char* kPresenterTitle = "Brelvano Presenter";

// Sizes are the window's inner size in device pixels.
struct PresenterWindowEvents {
  std::function<void(std::uint32_t width, std::uint32_t height)> resized;
  std::function<void(std::uint32_t width, std::uint32_t height)> scale_changed;
  // The close has been prevented already; the window stays until its owner destroys it.
  std::function<void()> close_requested;
};

struct PresenterWindowSpec {
  std::uint32_t width = 1280;  // device pixels
  std::uint32_t height = 720;
  bool standby = false;
  GtkWindow* refocus = nullptr;  // given the focus back after the Presenter is shown (Studio)
};

// Builds the window with its event handlers, sizes its inside to width × height device
// pixels (the points over the window's scale), centres it and, unless standby, shows it
// and presents `refocus` again. A standby window is left unmapped for its set-up.
Result<GtkWindow*> build_presenter_window(const PresenterWindowSpec& request, PresenterWindowEvents events);

// Standby: maps the window behind every other window without giving it the focus.
Result<> show_presenter_behind(GtkWindow* window);

// Keeps the inside in the canvas's proportions while the user resizes (min = max aspect).
Result<> lock_content_aspect(GtkWindow* window, std::uint32_t width, std::uint32_t height);

// The inner size in device pixels; none without a realised window.
std::optional<std::pair<std::uint32_t, std::uint32_t>> presenter_inner_size(GtkWindow* window);
bool presenter_minimized(GtkWindow* window);
// Resizes the inside to width × height device pixels.
void resize_presenter(GtkWindow* window, std::uint32_t width, std::uint32_t height);
void destroy_presenter_window(GtkWindow* window);

// Where the standard window buttons would sit inside a theme's title bar, in points; the
// window manager draws them on X11, so placing them does nothing here.
struct WindowButtonLayout {
  double bar = 0;
  double x0 = 0;
  double y = 0;
  bool operator==(const WindowButtonLayout&) const = default;
};
// `button_count` below 2 leaves the buttons where they are (none).
std::optional<WindowButtonLayout> window_button_layout(std::optional<float> title_bar_height,
                                                       double content_height, double button_width,
                                                       double button_height, int button_count);

// Main thread: whether `window` (Studio) gets the focus back once a Presenter is shown: it is
// shown and not minimised.
bool refocus_allowed(GtkWindow* window);

}  // namespace brelvano::platform
