/*
 * Starts GTK once, runs its main loop by hand from the test thread, and reads window state back
 * from the X server. ensure_gtk has to come first, because the pumping and the window queries use
 * GDK's default display. LogCapture is independent of the display: it attaches a ring buffer to a
 * named logger for as long as it lives.
 */
#include "support/gtk_fixture.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <thread>

#include "brelvano/base/log.hpp"
#include "brelvano/base/main_thread.hpp"

#include <spdlog/logger.h>

namespace brelvano::platform::testing {

namespace {
bool g_started = false;
}

bool gtk_started() { return g_started; }

// The static's initializer runs on the first call only, and the thread making that call is the one
// recorded as the main thread.
void ensure_gtk() {
  static const bool started = [] {
    g_started = true;
    // Xlib wants this before its other calls, and gtk_init opens the display.
    XInitThreads();
    gtk_init(nullptr, nullptr);
    base::record_main_thread();
    return true;
  }();
  (void)started;
}

// The condition is tested before the deadline, so one that already holds gives true even with a
// zero timeout.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // Waits until the server has handled the requests sent so far; False keeps the events that
    // arrived in the queue for the next round.
    XSync(xdisplay(), False);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void pump_for(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  // The clock itself is the condition, and the extra second keeps the timeout behind it: for 200
  // ms the deadline is at 1200 ms.
  pump_until([&] { return std::chrono::steady_clock::now() >= until; }, duration + std::chrono::seconds(1));
}

Display* xdisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

Window xid_of(GtkWidget* toplevel) { return GDK_WINDOW_XID(gtk_widget_get_window(toplevel)); }

// Gives an empty list when the property is absent or its format is not 32; at most 4096 items are
// read.
std::vector<unsigned long> long_property(Window window, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(xdisplay(), window, XInternAtom(xdisplay(), name, False), 0, 4096, False,
                         AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (format == 32) {
      // Format 32 data is an array of longs, 8 bytes apart where long has 64 bits, so it can't be
      // walked as 32-bit integers.
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      // Xlib hands 32-bit items out as longs, sign-extended.
      for (unsigned long i = 0; i < count; ++i) out.push_back(values[i] & 0xFFFFFFFFul);
    }
    XFree(data);
  }
  return out;
}

bool has_atom(Window window, const char* property, const char* atom) {
  const auto values = long_property(window, property);
  const auto wanted = XInternAtom(xdisplay(), atom, False);
  return std::find(values.begin(), values.end(), wanted) != values.end();
}

// An empty input region counts 0, which means the pointer passes through the window.
int input_shape_rectangles(Window window) {
  int count = 0;
  int ordering = 0;
  XRectangle* rects = XShapeGetRectangles(xdisplay(), window, ShapeInput, &count, &ordering);
  if (rects != nullptr) XFree(rects);
  return count;
}

int visual_depth(Window window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(xdisplay(), window, &attributes);
  return attributes.depth;
}

std::vector<unsigned long> stacking() {
  return long_property(DefaultRootWindow(xdisplay()), "_NET_CLIENT_LIST_STACKING");
}

// The buffer keeps the latest 256 messages, and "%v" reduces each to its bare text, without time
// or level.
LogCapture::LogCapture(const std::string& target)
    : target_(target), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)) {
  sink_->set_pattern("%v");
  auto logger = base::log_target(target_);
  logger->set_level(spdlog::level::debug);
  logger->sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
  auto logger = base::log_target(target_);
  auto& sinks = logger->sinks();
  // Matches by pointer, so the logger's other sinks stay in place.
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

std::vector<std::string> LogCapture::lines() const {
  auto lines = sink_->last_formatted();
  for (auto& line : lines) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  }
  return lines;
}

}  // namespace brelvano::platform::testing
