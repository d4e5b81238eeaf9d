/*
 * Puts a raw X11 window over a shared window to catch drawing input, and gives the tools thread a
 * surface to draw on when the screen is composited. A process-wide event hook sends each layer
 * window's events to its panel, where the router and the press state turn them into layer events.
 * The input shape follows the enabled state, the size and the rectangles above the layer, and is
 * recomputed when one of them changes. Keyboard focus is borrowed on a press and handed back on
 * unmap or destruction. A drawable window outlives its panel until its release is announced.
 */
#include "window_tools/input_layer_panel.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>
#include <map>

#include "brelvano/platform/compositing.hpp"
#include "brelvano/platform/window_highlight.hpp"
#include "log.hpp"

namespace brelvano::platform {

// Events of our raw layer windows go to their panel; everything else to GTK as before.
struct InputLayerDispatch {
  // Raw pointers: a panel removes its entry in its destructor, so a late event for its window goes
  // to GTK instead of a dead object.
  std::map<GdkWindow*, InputLayerPanel*> panels;
  bool installed = false;

  static InputLayerDispatch& get() {
    static auto* dispatch = new InputLayerDispatch;  // main thread only
    return *dispatch;
  }
  static void handle(GdkEvent* event, gpointer) {
    auto& self = get();
    if (event->any.window != nullptr) {
      if (auto it = self.panels.find(event->any.window); it != self.panels.end()) {
        it->second->handle(event);
        return;
      }
    }
    // GDK has a single event handler, and installing this one replaced GTK's own. Without this
    // call ordinary widgets would stop receiving events.
    gtk_main_do_event(event);
  }
  void add(GdkWindow* window, InputLayerPanel* panel) {
    if (!installed) {
      gdk_event_handler_set(&InputLayerDispatch::handle, nullptr, nullptr);
      installed = true;
    }
    panels[window] = panel;
  }
};

namespace {

// Layer windows whose surface the tools thread still holds, oldest first per key.
std::multimap<std::uint64_t, GdkWindow*>& waiting_windows() {
  static auto* waiting = new std::multimap<std::uint64_t, GdkWindow*>;  // main thread only
  return *waiting;
}

Display* xdisplay_of(GdkWindow* window) { return GDK_WINDOW_XDISPLAY(window); }

// The window may belong to another client and vanish at any moment. The trap absorbs the resulting
// X error, which would otherwise end the process; a destroyed window simply counts as not
// viewable.
bool viewable(Display* dpy, Window window) {
  if (window == None || window == PointerRoot) return false;
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  XWindowAttributes attributes{};
  const Status ok = XGetWindowAttributes(dpy, window, &attributes);
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  return ok != 0 && attributes.map_state == IsViewable;
}

}  // namespace

// Takes over the window. An empty drawable marks an input-only window, which can be destroyed
// without waiting for the tools thread.
InputLayerPanel::InputLayerPanel(WindowId key, GdkWindow* window, std::optional<unsigned long> drawable)
    : window_(window), drawable_(drawable), press_(key) {}

// Returns null without an X11 display or if the window cannot be made. The 10 by 10 size is a
// placeholder until set_frame. The window is not shown here; map does that.
std::unique_ptr<InputLayerPanel> InputLayerPanel::create(WindowId key) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  const bool composited = screen_is_composited();
  GdkVisual* rgba = composited ? gdk_screen_get_rgba_visual(screen) : nullptr;
  GdkWindowAttr attributes{};
  attributes.window_type = GDK_WINDOW_TEMP;
  attributes.x = 0;
  attributes.y = 0;
  attributes.width = 10;
  attributes.height = 10;
  attributes.title = const_cast<char*>("Brelvano Window Tools Layer");
  attributes.event_mask = GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                          GDK_KEY_PRESS_MASK | GDK_VISIBILITY_NOTIFY_MASK | GDK_STRUCTURE_MASK;
  gint mask = GDK_WA_X | GDK_WA_Y | GDK_WA_TITLE;
  if (rgba != nullptr) {
    attributes.wclass = GDK_INPUT_OUTPUT;
    attributes.visual = rgba;
    mask |= GDK_WA_VISUAL;
  } else {
    // Nothing to show without a compositing manager: an input-only window paints nothing.
    attributes.wclass = GDK_INPUT_ONLY;
  }
  GdkWindow* window = gdk_window_new(nullptr, &attributes, mask);
  if (window == nullptr) return nullptr;
  if (rgba != nullptr) {
    const GdkRGBA clear{0, 0, 0, 0};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(window, &clear);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  // GDK makes an input-only top-level without override-redirect: the window manager would
  // place it and never map it. Set before the first map, as X requires.
  XSetWindowAttributes override{};
  override.override_redirect = True;
  XChangeWindowAttributes(xdisplay_of(window), GDK_WINDOW_XID(window), CWOverrideRedirect, &override);
  gdk_window_set_title(window, "Brelvano Window Tools Layer");
  XClassHint hint{const_cast<char*>("BrelvanoInputLayerPanel"), const_cast<char*>("Brelvano")};
  XSetClassHint(xdisplay_of(window), GDK_WINDOW_XID(window), &hint);
  std::optional<unsigned long> drawable;
  if (rgba != nullptr) drawable = static_cast<unsigned long>(GDK_WINDOW_XID(window));
  auto panel = std::unique_ptr<InputLayerPanel>(new InputLayerPanel(key, window, drawable));
  InputLayerDispatch::get().add(window, panel.get());
  // X gives a new window an input shape covering all of it, so the panel's own shape is set before
  // it can be mapped.
  panel->apply_shape();
  return panel;
}

// Order matters: the open press is cancelled so its receiver sees it end, and focus is returned
// while the window still exists to be compared with the focus holder. Only then does the window
// leave the dispatch table.
InputLayerPanel::~InputLayerPanel() {
  cancel_press();
  return_focus();
  InputLayerDispatch::get().panels.erase(window_);
  if (drawable_) {
    // The tools thread may still draw into it: hidden now, destroyed once it lets go.
    gdk_window_hide(window_);
    waiting_windows().emplace(press_.key().value, window_);
    return;
  }
  gdk_window_destroy(window_);
}

unsigned long InputLayerPanel::xid() const { return GDK_WINDOW_XID(window_); }

float InputLayerPanel::scale() const { return static_cast<float>(gdk_window_get_scale_factor(window_)); }

// Compression was switched off when the press began, so it is restored only if there was one to
// cancel.
void InputLayerPanel::cancel_press() {
  if (press_.cancel()) gdk_window_set_event_compression(window_, TRUE);
}

void InputLayerPanel::set_input_enabled(bool on) {
  // Once input is off, a release is ignored and would leave the press open, so it has to be
  // cancelled here.
  if (!on) cancel_press();
  press_.set_input_enabled(on);
  GdkCursor* cursor = on ? gdk_cursor_new_for_display(gdk_window_get_display(window_), GDK_CROSSHAIR) : nullptr;
  gdk_window_set_cursor(window_, cursor);
  // The window keeps its own reference to the cursor. With null it shows its parent's cursor
  // again.
  if (cursor != nullptr) g_object_unref(cursor);
  apply_shape();
}

// X does not accept a zero width or height, so both are raised to at least 1. The shape depends on
// the size and must follow it.
void InputLayerPanel::set_frame(int x, int y, int width, int height) {
  width_ = width < 1 ? 1 : width;
  height_ = height < 1 ? 1 : height;
  gdk_window_move_resize(window_, x, y, width_, height_);
  apply_shape();
}

void InputLayerPanel::set_forward_rects(std::vector<ForwardRect> rects, std::size_t panel_count) {
  router_.set_rects(std::move(rects), panel_count);
  apply_shape();
}

// With input disabled the region stays empty and clicks fall through to whatever lies below. It
// must be an empty region and not null, because null would restore the full window as the shape.
void InputLayerPanel::apply_shape() {
  cairo_region_t* region = cairo_region_create();
  if (press_.input_enabled()) {
    const cairo_rectangle_int_t all{0, 0, width_, height_};
    cairo_region_union_rectangle(region, &all);
    // The toolbar and the tab lie above the layer: their overlaps stay theirs.
    for (const auto& r : router_.rects()) {
      const cairo_rectangle_int_t hole{static_cast<int>(r.x), static_cast<int>(r.y),
                                       static_cast<int>(std::ceil(r.width)), static_cast<int>(std::ceil(r.height))};
      cairo_region_subtract_rectangle(region, &hole);
    }
  }
  gdk_window_input_shape_combine_region(window_, region, 0, 0);
  cairo_region_destroy(region);
}

// Showing it unraised leaves the stacking order alone.
void InputLayerPanel::map() { gdk_window_show_unraised(window_); }

void InputLayerPanel::unmap() {
  cancel_press();
  // Done before hiding: once the focused window is unmapped, the X server moves the focus by
  // itself.
  return_focus();
  gdk_window_hide(window_);
}

bool InputLayerPanel::mapped() const { return gdk_window_is_visible(window_) != FALSE; }

// Key presses such as Escape reach only the focused window, and a window manager does not focus an
// override-redirect one. It must be mapped, since X refuses focus to a window that is not
// viewable.
void InputLayerPanel::take_focus() {
  if (!press_.input_enabled() || !mapped()) return;
  Display* dpy = xdisplay_of(window_);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  if (focus == xid()) return;
  // Only the first holder is kept. If focus wanders and a second press takes it again, it still
  // goes back to where it was at the start.
  if (!focus_before_) focus_before_ = focus;
  GdkDisplay* display = gdk_window_get_display(window_);
  gdk_x11_display_error_trap_push(display);
  XSetInputFocus(dpy, xid(), RevertToParent, CurrentTime);
  gdk_x11_display_error_trap_pop_ignored(display);
}

void InputLayerPanel::return_focus() {
  if (!focus_before_) return;
  const Window before = *focus_before_;
  // Cleared first, so an unmap followed by destruction returns the focus only once.
  focus_before_.reset();
  Display* dpy = xdisplay_of(window_);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  const bool ours_or_lost = focus == xid() || focus == None || focus == PointerRoot || focus == DefaultRootWindow(dpy);
  if (!ours_or_lost) return;  // the user put it somewhere: it stays there
  // The earlier holder may have closed or been hidden meanwhile; the shared window is the
  // fallback. If neither is viewable, the focus is left as it is.
  const Window target = viewable(dpy, before) ? before : shared_window_;
  if (target == None || !viewable(dpy, target)) return;
  GdkDisplay* display = gdk_window_get_display(window_);
  gdk_x11_display_error_trap_push(display);
  XSetInputFocus(dpy, target, RevertToParent, CurrentTime);
  // Sends the request now instead of at the event loop's next flush.
  XFlush(dpy);
  gdk_x11_display_error_trap_pop_ignored(display);
}

// Handles the left button, motion, Escape and visibility, and drops the rest. The router is asked
// before the press state, so a press that began on a rectangle above the layer never draws.
void InputLayerPanel::handle(GdkEvent* event) {
  const auto sample_of = [&](double x, double y, GdkEvent* e) {
    GdkDevice* source = gdk_event_get_source_device(e);
    const bool pen = source != nullptr && gdk_device_get_source(source) == GDK_SOURCE_PEN;
    double pressure = 0.5;
    // A mouse, or a pen that reports no pressure, enters the conversion with 0.5.
    if (pen && !gdk_event_get_axis(e, GDK_AXIS_PRESSURE, &pressure)) pressure = 0.5;
    const PointerKind kind = pen ? PointerKind::Pen : PointerKind::Mouse;
    return std::pair{PointerSample{static_cast<float>(x), static_cast<float>(y), sample_pressure(kind, pressure)},
                     kind};
  };
  switch (event->type) {
    case GDK_BUTTON_PRESS: {
      if (event->button.button != 1) return;
      const auto [sample, kind] = sample_of(event->button.x, event->button.y, event);
      if (router_.pressed(sample.x, sample.y).route != ForwardRouter::Route::Layer) return;
      if (!press_.input_enabled()) return;
      take_focus();
      // Every drag position of the press reaches the stroke.
      gdk_window_set_event_compression(window_, FALSE);
      press_.down(sample, kind);
      return;
    }
    case GDK_MOTION_NOTIFY: {
      const auto [sample, kind] = sample_of(event->motion.x, event->motion.y, event);
      (void)kind;
      // The press state picks the branch. A press captured by a rectangle leaves it empty, so its
      // motion goes through moved, which drops it and produces no hover.
      if (press_.pressed()) {
        if (router_.dragged().route == ForwardRouter::Route::Layer) press_.drag(sample);
      } else if (router_.moved(sample.x, sample.y).route == ForwardRouter::Route::Layer) {
        press_.hover(sample);
      }
      return;
    }
    case GDK_BUTTON_RELEASE: {
      if (event->button.button != 1) return;
      const auto [sample, kind] = sample_of(event->button.x, event->button.y, event);
      (void)kind;
      if (router_.released().route != ForwardRouter::Route::Layer) return;
      // Read before up clears it. After a cancelled press it is false, and compression is already
      // back on.
      const bool had = press_.pressed().has_value();
      press_.up(sample);
      if (had) gdk_window_set_event_compression(window_, TRUE);
      return;
    }
    case GDK_KEY_PRESS:
      press_.key(event->key.keyval == GDK_KEY_Escape);
      return;
    case GDK_VISIBILITY_NOTIFY: {
      // A report queued before the layer left the screen says nothing any more.
      if (!mapped()) return;
      // A partly covered layer still counts as visible. Only changes are reported, so repeated
      // notices of the same state stay silent.
      const bool visible = event->visibility.state != GDK_VISIBILITY_FULLY_OBSCURED;
      if (visible == visible_reported_) return;
      visible_reported_ = visible;
      emit_overlay_tool_event(press_.key().value, {OverlayToolEvent::Kind::Visible, {}, visible});
      return;
    }
    default:
      return;
  }
}

// Call once for each surface the tools thread lets go: one waiting window is destroyed per call. A
// key with nothing waiting, as with an input-only layer, is ignored.
void layer_window_released(WindowId key) {
  auto& waiting = waiting_windows();
  auto it = waiting.find(key.value);
  if (it == waiting.end()) return;
  GdkWindow* window = it->second;
  waiting.erase(it);
  gdk_window_destroy(window);
}

std::size_t layer_windows_waiting() { return waiting_windows().size(); }

}  // namespace brelvano::platform
