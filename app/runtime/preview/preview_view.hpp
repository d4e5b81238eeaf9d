#pragma once

// The native Studio preview's view: a GL child window in the pass-through layer over
// Studio's web view, which the newest canvas's render thread draws into. The main thread
// creates, places, hides and removes it; a render thread only ever holds a reference that
// keeps it alive until its surface on the window is gone, so the X window never goes while
// an EGL surface on it lives.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "brelvano/app/shell.hpp"
#include "brelvano/compositor/gpu.hpp"
#include "brelvano/platform/error.hpp"
#include "brelvano/platform/native_view.hpp"
#include "runtime/canvas/canvas_shared.hpp"
#include "runtime/canvas/preview_output.hpp"

typedef struct _GtkWindow GtkWindow;

namespace brelvano::app {

// Reference-counted: the last holder removes the view, on the main thread (posted there
// when that holder is a render thread).
struct PreviewView {
  PreviewView(platform::NativeView view, platform::MainRef<GtkWindow> studio);
  ~PreviewView();
  PreviewView(const PreviewView&) = delete;
  PreviewView& operator=(const PreviewView&) = delete;

  // Main thread: out of sight at once, removed with the last reference.
  void hide();

  platform::NativeView view;
  platform::MainRef<GtkWindow> studio;
};

inline constexpr std::chrono::seconds kNativePreviewTimeout{10};

struct NativePreviewRequest {
  AppHandle app;
  platform::MainRef<GtkWindow> presenter;  // absent for a draft canvas
  core::Sender<PreviewDelivery> reply;
  std::shared_ptr<const compositor::GpuContext> gpu;
  std::uint64_t canvas_id = 0;
  bool order_below_studio = false;
};

// Posts the set-up to the main thread and waits up to 10 s on the blocking pool: ready,
// pending (the render thread takes the answer when it comes) or none. Logs on the canvas
// target; never fails.
PreviewHandOff hand_over_native_preview(const AppHandle& app, GtkWindow* presenter, std::uint64_t canvas_id,
                                        std::shared_ptr<const compositor::GpuContext> gpu, bool order_below_studio);

// Main thread: the view, its surface and output, sent on the request's channel as the
// preview or an error text.
void create_native_preview(NativePreviewRequest request, GtkWindow* studio);

// Main thread: places or hides the view to match the stored placement; logs
// "place preview view: {}" on failure.
void place_preview_view(const std::shared_ptr<CanvasShared>& shared);
platform::Result<> place_preview_view_once(CanvasShared& shared);

// Main thread: inactive, the marks cleared, the view hidden and let go.
void teardown_studio_preview(CanvasShared& shared);

// Main thread: the Presenter directly below Studio. InvalidHandle without either window.
platform::Result<> order_presenter_below_studio(const AppHandle& app, GtkWindow* presenter);

// Points per CSS pixel: dpr over the GDK scale, exactly 1 within 1e-4, 1 when either is
// not a positive finite number.
double preview_points_per_css_px(double dpr, double gdk_scale);
// The strip above the page's viewport: the web view's height less the viewport's, kept
// only above half a point.
double preview_top_inset(double view_height, std::optional<float> viewport_height, double ratio);

// Installs the teardown and the placement hook the canvas code calls; once, at set-up.
void install_native_preview(const AppHandle& app);

}  // namespace brelvano::app
