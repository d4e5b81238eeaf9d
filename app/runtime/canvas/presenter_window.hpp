#pragma once

// The Presenter window as the canvas uses it: the GTK window host of the
// canvas handle, the main-thread set-up that gives a new window its view and
// present target, and the three openings (a canvas with its Presenter, a
// draft canvas, a Presenter attached to a running draft). The openings are
// blocking functions for the command pool: their long waits run on the
// runtime's blocking pool, and every guard they arm is released on every way
// out.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "brelvano/app/shell.hpp"
#include "brelvano/compositor/gpu.hpp"
#include "brelvano/compositor/target.hpp"
#include "brelvano/core/oneshot.hpp"
#include "canvas.hpp"
#include "window_host.hpp"

namespace brelvano::app {

// The window host of every canvas in the program: windows and views on GTK, destroyed on
// the main thread.
std::shared_ptr<CanvasWindowHost> gtk_window_host();
// The Studio preview's own teardown (a no-op until the preview is built).
void set_studio_preview_teardown(std::function<void()> teardown);

// Handles of the host's natives.
PresenterWindow presenter_window_handle(GtkWindow* window);
GtkWindow* gtk_window_of(const PresenterWindow& window);

// What the main-thread set-up gives the opening.
struct PresenterSetup {
  std::unique_ptr<compositor::PresentTarget> target;
  std::shared_ptr<const compositor::GpuContext> gpu;
  std::optional<NativeView> view;  // none when the surface is the window's own
};
using PresenterSetupOutcome = std::expected<PresenterSetup, CanvasError>;

struct PresenterSetupRequest {
  GtkWindow* window = nullptr;
  core::OneShotSender<PresenterSetupOutcome> reply;
  std::shared_ptr<const compositor::GpuContext> gpu;  // a running draft's; none for a new canvas
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool standby = false;
};

// Main thread: standby ordering, the aspect lock, the view that carries the surface, the
// GPU context (the draft's, when it can present here, else a new one on X11) and the
// present target over a surface the render thread makes. The outcome goes to `reply`; a
// failure from the view on removes the view first.
void setup_presenter(PresenterSetupRequest request);

// A draft context presents to the Presenter only when it lives on the X display.
bool gpu_can_present_to_windows(const compositor::GpuContext& gpu);

inline constexpr std::chrono::seconds kPresenterSetupTimeout{15};

std::expected<Canvas, CanvasError> open_canvas(const AppHandle& app, std::uint32_t width, std::uint32_t height,
                                               bool standby);
std::expected<Canvas, CanvasError> open_draft_canvas(const AppHandle& app, std::uint32_t width,
                                                     std::uint32_t height);
// `sharing`: 0 the draft becomes paused, 1 live, 2 its status is left alone.
std::expected<void, CanvasError> attach_presenter_to_draft(const AppHandle& app, std::uint32_t width,
                                                           std::uint32_t height, std::uint8_t sharing, bool standby);
// The standby forms call detection runs on its own thread.
std::expected<Canvas, CanvasError> block_on_open_canvas(const AppHandle& app, std::uint32_t width,
                                                        std::uint32_t height);
std::expected<void, CanvasError> block_on_attach_presenter(const AppHandle& app, std::uint32_t width,
                                                           std::uint32_t height);

// Test seam: the wait for the set-up's reply (15 s in the program).
void set_presenter_setup_timeout_for_testing(std::chrono::milliseconds timeout);
// How long an opening waits for the main loop to build its window (10 s).
void set_presenter_build_timeout_for_testing(std::chrono::milliseconds timeout);

}  // namespace brelvano::app
