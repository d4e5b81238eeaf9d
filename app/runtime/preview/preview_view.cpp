/*
 * Creates, places and removes the native view the Studio preview draws into. The canvas side posts
 * a request to the main loop and waits for a limited time; the main thread creates the view
 * hidden, publishes it in the shared canvas state, places it and sends back the preview object.
 * The shared state and the preview object both hold the view, so a teardown can hide it at once
 * while its removal waits for the last holder. Placement reads the stored geometry each time it
 * runs and can be repeated.
 */
#include "preview_view.hpp"

#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/task_runtime.hpp"
#include "brelvano/base/main_thread.hpp"
#include "brelvano/compositor/egl_surface.hpp"
#include "brelvano/compositor/preview.hpp"
#include "brelvano/platform/main_thread.hpp"
#include "brelvano/platform/studio_overlay.hpp"
#include "brelvano/platform/x_errors.hpp"
#include "native_preview.hpp"
#include "runtime/canvas/canvas.hpp"
#include "runtime/canvas/log.hpp"
#include "runtime/canvas/presenter_window.hpp"

namespace brelvano::app {
namespace {

constexpr const char* kCannotPresent = "the GPU can't present to the preview view";

// The end-to-end tests hold the main-thread set-up here, the main loop running on: while
// the file BRELVANO_TEST_HOLD_PREVIEW names exists (a minute at most), the set-up waits.
// Without the variable nothing waits.
const char* preview_hold_file() {
  // Read once, on the first call: a later change of the environment has no effect.
  static const char* const held = std::getenv("BRELVANO_TEST_HOLD_PREVIEW");
  return held != nullptr && *held != '\0' ? held : nullptr;
}

bool held_for_tests(std::chrono::steady_clock::time_point since) {
  const char* file = preview_hold_file();
  if (file == nullptr) return false;
  // With an error code the check does not throw: a file system failure reads as an absent file,
  // and the set-up goes on.
  std::error_code error;
  return std::filesystem::exists(file, error) && std::chrono::steady_clock::now() - since < std::chrono::minutes(1);
}

void run_when_released(std::shared_ptr<NativePreviewRequest> request, std::chrono::steady_clock::time_point since) {
  if (held_for_tests(since)) {
    // A one-shot timer, armed again by the nested call while the file is still there. The start
    // time travels along unchanged, so the minute runs from when the request was posted and does
    // not begin anew every 20 ms.
    g_timeout_add(20, +[](gpointer data) -> gboolean {
      auto* boxed = static_cast<std::pair<std::shared_ptr<NativePreviewRequest>, std::chrono::steady_clock::time_point>*>(data);
      run_when_released(std::move(boxed->first), boxed->second);
      delete boxed;
      return G_SOURCE_REMOVE;
    }, new std::pair<std::shared_ptr<NativePreviewRequest>, std::chrono::steady_clock::time_point>(std::move(request), since));
    return;
  }
  GtkWindow* studio = request->app ? request->app->window("main") : nullptr;
  // No Studio window: the reply goes unanswered and the canvas runs without a preview.
  if (studio == nullptr) return;
  create_native_preview(std::move(*request), studio);
}

void log_place_failure(const platform::PlatformError& error) {
  preview_log()->warn("place preview view: {}", error.message());
}

}  // namespace

PreviewView::PreviewView(platform::NativeView v, platform::MainRef<GtkWindow> s)
    : view(std::move(v)), studio(std::move(s)) {}

PreviewView::~PreviewView() {
  // The last holder may be the render thread, while widgets belong to the main thread. Elsewhere
  // than there, the handles travel to the main loop in a shared box, which lets the posted closure
  // be copied.
  if (base::is_main_thread()) {
    platform::remove_native_view(std::move(view));
    return;
  }
  auto box = std::make_shared<platform::NativeView>(std::move(view));
  if (!platform::post_to_main([box] { platform::remove_native_view(std::move(*box)); })) {
    // The main loop has ended: nothing can remove it any more, and nothing must touch it here.
    box->view.leak();
    box->anchor.leak();
  }
}

// Hiding keeps the widget, so a later placement can bring the same view back.
void PreviewView::hide() {
  if (GtkWidget* area = view.view.get()) gtk_widget_hide(area);
  (void)platform::hide_overlay_layer(studio.get());
}

// Factor from the page's CSS pixels to GTK's units: a dpr of 2.5 over a scale of 2 gives 1.25.
// Zero, negative or non-finite values give 1, and a ratio within 0.0001 of 1 becomes exactly 1, so
// that rounding noise cannot shift the view.
double preview_points_per_css_px(double dpr, double gdk_scale) {
  if (!std::isfinite(dpr) || !(dpr > 0) || !std::isfinite(gdk_scale) || !(gdk_scale > 0)) return 1.0;
  const double ratio = dpr / gdk_scale;
  return std::fabs(ratio - 1.0) < 1e-4 ? 1.0 : ratio;
}

// The height the content has beyond the page's viewport, taken as lying above the page: 800
// against a viewport of 760 at ratio 1 gives 40. A difference of half a unit or less, a negative
// one, or an unusable viewport height gives 0.
double preview_top_inset(double view_height, std::optional<float> viewport_height, double ratio) {
  if (!viewport_height || !std::isfinite(*viewport_height) || !(*viewport_height > 0)) return 0.0;
  const double inset = view_height - static_cast<double>(*viewport_height) * ratio;
  return inset > 0.5 ? inset : 0.0;
}

platform::Result<> place_preview_view_once(CanvasShared& shared) {
  std::optional<core::PreviewViewGeometry> geometry;
  {
    // The geometry is worked out under the placement lock, which is released before the view lock
    // is taken; the two are not held together.
    std::lock_guard lock(shared.placement.lock);
    if (shared.placement.value) geometry = core::preview_view_geometry(*shared.placement.value);
  }
  // Held to the end of the placement: the raw view pointer below stays valid only while no other
  // thread can take the view out of the shared state.
  std::lock_guard lock(shared.view.lock);
  PreviewView* view = shared.view.value.get();
  // Tested before the thread check, so that a call without a view succeeds from any thread.
  if (view == nullptr) return {};
  if (!base::is_main_thread()) return std::unexpected(platform::PlatformError::not_main_thread());
  GtkWindow* studio = view->studio.get();
  GtkWidget* content = platform::overlay_content(studio);
  GtkWidget* area = view->view.view.get();
  if (content == nullptr || area == nullptr) {
    return std::unexpected(platform::PlatformError::unsupported("place a fill view"));
  }
  // No geometry, either because no placement is stored or because the stored one gives none, hides
  // the view and counts as success.
  if (!geometry) {
    view->hide();
    return {};
  }
  if (!gtk_widget_get_realized(content)) return std::unexpected(platform::PlatformError::invalid_handle());
  const double ratio = preview_points_per_css_px(geometry->dpr, gtk_widget_get_scale_factor(content));
  const double inset = preview_top_inset(gtk_widget_get_allocated_height(content), geometry->viewportHeight, ratio);
  // Widget coordinates run down from the top: nothing is mirrored.
  const double x = geometry->x * ratio;
  // Only y takes the inset. At ratio 1.25, with content 800 high and a viewport of 600, the inset
  // is 800 − 750 = 50, and a y of 40 lands at 50 + 50 = 100.
  const double y = inset + geometry->y * ratio;
  const int w = static_cast<int>(std::lround(geometry->w * ratio));
  const int h = static_cast<int>(std::lround(geometry->h * ratio));
  if (auto placed = platform::place_overlay_layer(studio, static_cast<int>(std::lround(x)),
                                                  static_cast<int>(std::lround(y)), w, h);
      !placed) {
    return placed;
  }
  // Shown first: a size request made while the view is hidden is not passed on to the layer,
  // and the view would come back at the size it had when it was hidden.
  gtk_widget_show(area);
  gtk_widget_set_size_request(area, w, h);
  return {};
}

void place_preview_view(const std::shared_ptr<CanvasShared>& shared) {
  if (!shared) return;
  if (auto placed = place_preview_view_once(*shared); !placed) log_place_failure(placed.error());
}

void teardown_studio_preview(CanvasShared& shared) {
  shared.active.store(false);
  core::PreviewChrome cleared;
  {
    std::lock_guard lock(shared.chrome.lock);
    // Swapped into a local declared outside this scope, so the old chrome is destroyed after the
    // lock is released.
    std::swap(shared.chrome.value, cleared);
  }
  std::shared_ptr<PreviewView> view;
  {
    std::lock_guard lock(shared.view.lock);
    // Once the pointer is taken out, a second teardown finds no view to hide and a placement does
    // nothing.
    view = std::move(shared.view.value);
  }
  // Hidden now; removed once no render thread draws into it any more.
  if (view) view->hide();
}

platform::Result<> order_presenter_below_studio(const AppHandle& app, GtkWindow* presenter) {
  if (!base::is_main_thread()) return std::unexpected(platform::PlatformError::not_main_thread());
  GtkWindow* studio = app ? app->window("main") : nullptr;
  if (studio == nullptr || presenter == nullptr) return std::unexpected(platform::PlatformError::invalid_handle());
  return platform::order_window_below(GTK_WIDGET(studio), GTK_WIDGET(presenter));
}

void install_native_preview(const AppHandle& app) {
  auto state = app ? app->try_state<AppState>() : nullptr;
  if (!state) return;
  // Both hooks hold the canvas state weakly. The placement hook is stored inside that same state,
  // where a strong pointer would form a cycle and keep it alive.
  std::weak_ptr<CanvasShared> weak = state->canvas_shared;
  set_studio_preview_teardown([weak] {
    if (auto shared = weak.lock()) teardown_studio_preview(*shared);
  });
  std::lock_guard lock(state->canvas_shared->place_preview_view.lock);
  state->canvas_shared->place_preview_view.value = [weak] { place_preview_view(weak.lock()); };
}

// The main-thread half of the hand-over. Each failure before the view is published sends its text
// to the waiting side; after that, only a receiver that has gone is handled.
void create_native_preview(NativePreviewRequest request, GtkWindow* studio) {
  const auto fail = [&](std::string text) { (void)request.reply.send(std::unexpected(std::move(text))); };
  if (!base::is_main_thread()) return fail(platform::PlatformError::not_main_thread().message());
  auto state = request.app ? request.app->try_state<AppState>() : nullptr;
  GtkContainer* layer = platform::overlay_layer(studio);
  if (studio == nullptr || !state || layer == nullptr || platform::overlay_content(studio) == nullptr) {
    return fail(platform::PlatformError::invalid_handle().message());
  }
  // An X window's visual is fixed when it is created, so the GPU context's choice is needed first.
  // Zero, also the result without a context, means there is none to use.
  const unsigned long visual = request.gpu ? request.gpu->native_visual_id() : 0;
  if (visual == 0) return fail(kCannotPresent);
  platform::NativeViewOptions options;
  options.visual_id = visual;
  options.hidden = true;
  options.fixed_size = true;
  auto made = platform::create_native_view(layer, studio, options);
  if (!made) {
    if (made.error().kind() == platform::PlatformError::Kind::InvalidArgument) return fail(kCannotPresent);
    return fail(made.error().message());
  }
  // Another client may destroy Studio's window under it; that must not end the program.
  platform::tolerate_outside_destroy(made->window);
  // A failed ordering is only logged: the preview works without it.
  if (request.order_below_studio && request.presenter) {
    if (auto ordered = order_presenter_below_studio(request.app, request.presenter.get()); !ordered) {
      canvas_log()->warn("order the Presenter below Studio: {}", ordered.error().message());
    }
  }
  // While Studio is minimised, unmapped or covered the surface reports itself occluded.
  std::shared_ptr<const std::atomic<bool>> hidden;
  // This pointer aims at the host's flag but owns the host itself, so the flag stays readable for
  // as long as the surface or the preview object keeps a copy.
  if (made->host) hidden = std::shared_ptr<const std::atomic<bool>>(made->host, &made->host->hidden());
  auto output = compositor::PreviewOutput::create(
      std::make_unique<compositor::DeferredWindowSurface>(made->window, made->exposures, hidden));
  if (!output) {
    // Nothing else owns the view yet, so this path must remove it itself.
    platform::remove_native_view(std::move(*made));
    return fail(output.error().message());
  }
  install_native_preview(request.app);
  auto view = std::make_shared<PreviewView>(std::move(*made), platform::MainRef<GtkWindow>::retain(studio));
  CanvasShared& shared = *state->canvas_shared;
  std::shared_ptr<PreviewView> previous;
  {
    std::lock_guard lock(shared.view.lock);
    previous = std::exchange(shared.view.value, view);
  }
  // An older canvas's view: hidden now, removed when its render thread lets go of it.
  if (previous) previous->hide();
  shared.active.store(true);
  // Called after the view lock's scope has ended, because placement takes that lock itself. A
  // geometry stored before the view existed is applied here.
  place_preview_view(state->canvas_shared);
  auto preview = std::make_unique<NativeCanvasPreview>(std::move(*output), view, state->canvas_shared, std::move(hidden));
  if (!request.reply.send(PreviewDelivery(std::move(preview)))) {
    // Nobody waits any more: the preview went with the send, its surface never made.
    if (newest_canvas_id() == request.canvas_id) {
      canvas_log()->warn("native preview arrived after its canvas closed; removing it");
      teardown_studio_preview(shared);
    }
  }
}

// Gives one of three results: the finished preview, an empty hand-off when there will be none, or
// the receiver itself when the main thread is late, from which the preview can still be taken.
PreviewHandOff hand_over_native_preview(const AppHandle& app, GtkWindow* presenter, std::uint64_t canvas_id,
                                        std::shared_ptr<const compositor::GpuContext> gpu, bool order_below_studio) {
  if (!app) return {};
  auto [sender, receiver] = core::make_channel<PreviewDelivery>();
  auto request = std::make_shared<NativePreviewRequest>();
  request->app = app;
  request->presenter = platform::MainRef<GtkWindow>::retain(presenter);
  request->reply = std::move(sender);
  request->gpu = std::move(gpu);
  request->canvas_id = canvas_id;
  request->order_below_studio = order_below_studio;
  const auto since = std::chrono::steady_clock::now();
  if (!platform::post_to_main([request, since] { run_when_released(request, since); })) {
    canvas_log()->warn("native preview unavailable: {}", "the main loop has ended");
    return {};
  }
  // Gives up this side's share of the request, and with it the reply sender: if the main side
  // drops the request unanswered, no sender is left to wait for.
  request.reset();
  // Shared with the blocking task, which must still have a receiver if run_blocking gives up
  // first.
  auto box = std::make_shared<core::Receiver<PreviewDelivery>>(std::move(receiver));
  struct Waited {
    core::RecvStatus status = core::RecvStatus::timeout;
    std::optional<PreviewDelivery> delivery;
  };
  // The outer limit is five seconds longer than the receive's own, so the receive normally ends
  // first and reports its status. An empty result means the task gave none in that time.
  auto waited = task_runtime().run_blocking(
      [box]() {
        Waited w;
        w.delivery = box->recv_until(std::chrono::steady_clock::now() + kNativePreviewTimeout, &w.status);
        return w;
      },
      kNativePreviewTimeout + std::chrono::seconds(5));
  if (!waited) return {};
  if (waited->delivery) {
    if (*waited->delivery) {
      canvas_log()->info("native Studio preview ready");
      return std::unique_ptr<CanvasPreview>(std::move(**waited->delivery));
    }
    canvas_log()->warn("native preview unavailable: {}", waited->delivery->error());
    return {};
  }
  if (waited->status == core::RecvStatus::timeout) {
    canvas_log()->warn("native preview: main thread slow; the render thread takes it when ready");
    // The task has returned by now, so nothing else is receiving when the receiver is moved out.
    return std::move(*box);
  }
  // Neither a delivery nor a timeout: the reply channel ended unanswered, as when there is no
  // Studio window, and the canvas runs without a preview.
  return {};
}

}  // namespace brelvano::app
