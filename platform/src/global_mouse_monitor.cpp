#include "brelvano/platform/global_mouse_monitor.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>

#include <utility>
#include <vector>

#include "brelvano/platform/window_tool_delivery.hpp"
#include "log.hpp"

namespace brelvano::platform {
namespace {

// Raw events reach us whatever grab is active and name no window: the pointer's position
// when we read them decides which top-level the press was on.
class XiMouseDownWatch final : public MouseDownWatch {
 public:
  static std::unique_ptr<MouseDownWatch> open(std::function<void()> on_outside_press) {
    GdkDisplay* gdk = gdk_display_get_default();
    if (gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk)) return nullptr;
    Display* dpy = XOpenDisplay(gdk_display_get_name(gdk));
    if (dpy == nullptr) return nullptr;
    int opcode = 0, event = 0, error = 0;
    int major = 2, minor = 0;
    if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(dpy, &major, &minor) != Success) {
      XCloseDisplay(dpy);
      return nullptr;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
    XFlush(dpy);
    return std::unique_ptr<MouseDownWatch>(new XiMouseDownWatch(dpy, opcode, gdk, std::move(on_outside_press)));
  }

  ~XiMouseDownWatch() override {
    if (source_ != 0) g_source_remove(source_);
    XCloseDisplay(dpy_);
  }

 private:
  XiMouseDownWatch(Display* dpy, int opcode, GdkDisplay* gdk, std::function<void()> on_outside_press)
      : dpy_(dpy), opcode_(opcode), gdk_(gdk), on_outside_press_(std::move(on_outside_press)) {
    source_ = g_unix_fd_add(ConnectionNumber(dpy_), G_IO_IN, &XiMouseDownWatch::readable, this);
  }

  static gboolean readable(gint, GIOCondition, gpointer self) {
    static_cast<XiMouseDownWatch*>(self)->drain();
    return G_SOURCE_CONTINUE;
  }

  void drain() {
    int presses = 0;
    while (XPending(dpy_) > 0) {
      XEvent event;
      XNextEvent(dpy_, &event);
      XGenericEventCookie* cookie = &event.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != opcode_ || !XGetEventData(dpy_, cookie)) continue;
      if (cookie->evtype == XI_RawButtonPress) {
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        // Wheel steps come as buttons 4 to 7; they are no press.
        if (raw->detail < 4 || raw->detail > 7) ++presses;
      }
      XFreeEventData(dpy_, cookie);
    }
    if (presses == 0 || over_our_window()) return;
    // The callback may remove this watch: nothing of `this` is touched after it.
    auto notify = on_outside_press_;
    notify();
  }

  bool over_our_window() {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int buttons = 0;
    if (!XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &rx, &ry, &wx, &wy, &buttons)) return false;
    if (child == 0) return false;
    // Our pop-ups and panels sit on the root themselves; our managed windows (Studio, the
    // Presenter) sit inside a window manager's frame, which is no window of ours.
    if (ours(child)) return true;
    const Window client = client_in_frame(child);
    return client != 0 && ours(client);
  }

  bool ours(Window window) const { return gdk_x11_window_lookup_for_display(gdk_, window) != nullptr; }

  // The client window a root child holds: itself or its first descendant, breadth first, that
  // carries WM_STATE (as the window manager sets it on the clients it manages); 0 without one.
  // Asked on GDK's connection inside an error trap: the frame may go while it is searched.
  Window client_in_frame(Window frame) const {
    Display* xdisplay = gdk_x11_display_get_xdisplay(gdk_);
    const Atom wm_state = gdk_x11_get_xatom_by_name_for_display(gdk_, "WM_STATE");
    gdk_x11_display_error_trap_push(gdk_);
    Window found = 0;
    std::vector<Window> level{frame};
    // A frame nests its client a level or two deep; a few levels bound the search.
    for (int depth = 0; depth < 4 && found == 0 && !level.empty(); ++depth) {
      std::vector<Window> next;
      for (const Window window : level) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(xdisplay, window, wm_state, 0, 0, False, AnyPropertyType, &type, &format, &items,
                               &after, &data) == Success) {
          if (data != nullptr) XFree(data);
          if (type != None) {
            found = window;
            break;
          }
        }
        Window tree_root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(xdisplay, window, &tree_root, &parent, &children, &count) != 0 && children != nullptr) {
          next.insert(next.end(), children, children + count);
          XFree(children);
        }
      }
      level = std::move(next);
    }
    gdk_x11_display_error_trap_pop_ignored(gdk_);
    return found;
  }

  Display* dpy_;
  int opcode_;
  GdkDisplay* gdk_;
  std::function<void()> on_outside_press_;
  guint source_ = 0;
};

// The main thread's monitor state.
struct MonitorState {
  MouseDownWatchFactory factory;
  std::optional<WindowId> owner;
  std::unique_ptr<MouseDownWatch> monitor;
  bool in_handler = false;
  std::vector<std::unique_ptr<MouseDownWatch>> pending_removals;
};
MonitorState& monitor_state() {
  thread_local MonitorState state;
  return state;
}

void on_outside_press(WindowId owner) {
  MonitorState& state = monitor_state();
  state.in_handler = true;
  emit_layer_event(owner, LayerEvent::of_kind(LayerEvent::Kind::OutsideClick));
  state.in_handler = false;
}

}  // namespace

void set_mouse_down_watch_factory(MouseDownWatchFactory factory) { monitor_state().factory = std::move(factory); }

bool install_global_mouse_monitor(WindowId owner) {
  MonitorState& state = monitor_state();
  auto notify = [owner] { on_outside_press(owner); };
  std::unique_ptr<MouseDownWatch> made =
      state.factory ? state.factory(std::move(notify)) : XiMouseDownWatch::open(std::move(notify));
  if (!made) {
    log_target(kLogInputLayer)->warn("window tools: global mouse monitor unavailable");
    return false;
  }
  remove_global_mouse_monitor();
  state.monitor = std::move(made);
  state.owner = owner;
  return true;
}

void remove_global_mouse_monitor() {
  MonitorState& state = monitor_state();
  state.owner.reset();
  if (!state.monitor) return;
  auto monitor = std::move(state.monitor);
  // Its own handler is still running: it goes at the next flush outside it.
  if (state.in_handler) state.pending_removals.push_back(std::move(monitor));
}

void flush_pending_monitor_removals() {
  MonitorState& state = monitor_state();
  if (state.in_handler) return;
  auto taken = std::exchange(state.pending_removals, {});
  taken.clear();
}

std::optional<WindowId> global_mouse_monitor_owner() { return monitor_state().owner; }

std::size_t pending_monitor_removal_count() { return monitor_state().pending_removals.size(); }

}  // namespace brelvano::platform
