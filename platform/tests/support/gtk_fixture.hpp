#pragma once

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

namespace brelvano::platform::testing {

// GTK started once for the binary, on the test thread, which is recorded as the main thread.
void ensure_gtk();
bool gtk_started();

// Runs the main loop until `done` or the timeout; true when `done` became true.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));
void pump_for(std::chrono::milliseconds duration);

Display* xdisplay();
Window xid_of(GtkWidget* toplevel);

// A 32-bit list property of a window (CARDINAL, ATOM or WINDOW).
std::vector<unsigned long> long_property(Window window, const char* name);
bool has_atom(Window window, const char* property, const char* atom);
int input_shape_rectangles(Window window);
int visual_depth(Window window);
// _NET_CLIENT_LIST_STACKING, bottom to top.
std::vector<unsigned long> stacking();

// Collects the lines a platform logger writes.
class LogCapture {
 public:
  explicit LogCapture(const std::string& target);
  ~LogCapture();
  std::vector<std::string> lines() const;

 private:
  std::string target_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace brelvano::platform::testing
