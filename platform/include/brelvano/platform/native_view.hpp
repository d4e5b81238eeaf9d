#pragma once

// The native view that carries a GL surface: a GtkDrawingArea with an X window
// of its own, into which a render thread's EGL surface draws. GTK never paints
// it (its draw handler draws nothing and it has no background), and its input
// shape is empty, so clicks go to whatever lies beneath it. The view and the
// window it lives in are created, moved and removed on the main thread only.

#include <atomic>
#include <cstdint>
#include <memory>

#include "brelvano/platform/error.hpp"
#include "brelvano/platform/main_ref.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkContainer GtkContainer;
typedef struct _GtkWindow GtkWindow;

namespace brelvano::platform {

// Whether a view can be seen, for render threads that must not touch GTK: the main thread
// keeps it current from X's events. The view's host window must be mapped and not iconified
// or withdrawn, and neither the host nor the view's own window fully covered by other windows
// (X's VisibilityNotify; with a compositing manager windows always read as unobscured). A view
// without a host window (the Presenter's) always counts as visible, so its frames are always
// produced.
class HostVisibility {
 public:
  bool visible() const { return !hidden_.load(std::memory_order_acquire); }
  // True while the view cannot be seen: what a surface on the view reads.
  const std::atomic<bool>& hidden() const { return hidden_; }

  // Main thread, one fact at a time as X reports it.
  void set_host_mapped(bool mapped) { update(host_mapped_, mapped); }
  void set_host_iconified(bool iconified) { update(host_iconified_, iconified); }
  void set_host_obscured(bool obscured) { update(host_obscured_, obscured); }
  void set_view_obscured(bool obscured) { update(view_obscured_, obscured); }

 private:
  void update(bool& fact, bool value) {
    fact = value;
    hidden_.store(!host_mapped_ || host_iconified_ || host_obscured_ || view_obscured_, std::memory_order_release);
  }
  bool host_mapped_ = true;
  bool host_iconified_ = false;  // or withdrawn
  bool host_obscured_ = false;
  bool view_obscured_ = false;
  std::atomic<bool> hidden_{false};
};

struct NativeView {
  MainRef<GtkWidget> view;                  // the drawing area
  unsigned long window = 0;                 // its X window: where the surface goes
  std::shared_ptr<HostVisibility> host;     // null: no host window, always visible
  MainRef<GtkWidget> anchor;                // a view the owner keeps alive beside this one
  // Raised by the main thread on every expose of the view; any thread may read it.
  std::shared_ptr<std::atomic<std::uint64_t>> exposures = std::make_shared<std::atomic<std::uint64_t>>(0);

  bool host_visible() const { return host == nullptr || host->visible(); }
};

// Main thread. Adds a native drawing area to `parent` (filling it when the parent is a
// window or another single-child container), realises it and gives it its own X window.
// With `host`, the result tracks whether the view can be seen (HostVisibility).
// InvalidHandle without a parent, NotMainThread off the main thread, Os when no X window
// could be made.
Result<NativeView> create_native_view(GtkContainer* parent, GtkWindow* host = nullptr);

struct NativeViewOptions {
  // The X visual the view's window must have, so that a GL config made for that visual can
  // draw into it; 0 for the parent's. InvalidArgument when the screen has no such visual.
  unsigned long visual_id = 0;
  // Realised but not shown: the owner shows it once it has a place.
  bool hidden = false;
  // At its natural (requested) size rather than filling the parent.
  bool fixed_size = false;
};
Result<NativeView> create_native_view(GtkContainer* parent, GtkWindow* host, const NativeViewOptions& options);

// Main thread: takes the view out of its window and releases it. Off the main thread it
// warns "native view removed off the main thread; leaking it" and leaves everything alive.
void remove_native_view(NativeView view);

// Puts the top-level window of `target` directly below the top-level window of
// `reference` (through the window manager's restack request when there is one).
// NotMainThread off the main thread; InvalidHandle when either is missing or not shown.
Result<> order_window_below(GtkWidget* reference, GtkWidget* target);

// Sends the top-level window of `view` behind every other window. NotMainThread off the
// main thread; InvalidHandle when the view has no realised window.
Result<> order_view_window_back(GtkWidget* view);

}  // namespace brelvano::platform
