/*
 * Describes the monitors in desktop points, with the primary monitor first and its top left corner
 * as the origin. One route opens its own X connection and reads RandR, so it needs no GDK; the
 * other asks GDK, which also knows the work areas. The resize functions prefer the GDK route,
 * running it directly or posting it to the main loop, and fall back to RandR when it gives nothing
 * in time. A separate helper picks the screen that a rectangle belongs to.
 */
#include "brelvano/platform/display.hpp"

#include <gdk/gdk.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "brelvano/core/oneshot.hpp"
#include "brelvano/platform/main_thread_rules.hpp"
#include "log.hpp"
#include "main_thread_check.hpp"

namespace brelvano::platform {
namespace {

// Coordinates are divided by this value, so zero, negative, infinite and NaN scales become 1.
float sane_scale(float scale) { return std::isfinite(scale) && scale > 0.0f ? scale : 1.0f; }

// GDK's own rule for the X11 window scale, readable on any thread: GDK_SCALE when it is a
// whole number above 0, else 1.
float environment_scale() {
  const char* text = std::getenv("GDK_SCALE");
  if (text == nullptr) return 1.0f;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // "2" gives 2, while "1.5" and "2x" leave unread characters and give 1. Values above 16 also
  // give 1, which covers numbers too large for a long.
  if (end == text || *end != '\0' || value < 1 || value > 16) return 1.0f;
  return static_cast<float>(value);
}

// A connection that failed to open must be closed this way as well, since xcb returns an object
// even then.
struct ConnectionCloser {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

std::vector<MonitorInfo> read_monitors(xcb_connection_t* conn, const xcb_screen_t* screen) {
  std::vector<MonitorInfo> out;
  const auto* ext = xcb_get_extension_data(conn, &xcb_randr_id);
  if (ext != nullptr && ext->present) {
    xcb_generic_error_t* error = nullptr;
    // The last argument asks for active monitors only. On an error the reply is null and the list
    // stays empty; both blocks belong to the caller, and freeing a null error is harmless.
    auto* reply = xcb_randr_get_monitors_reply(conn, xcb_randr_get_monitors(conn, screen->root, 1), &error);
    std::free(error);
    if (reply != nullptr) {
      auto it = xcb_randr_get_monitors_monitors_iterator(reply);
      for (int n = 0; it.rem > 0 && n < 32; xcb_randr_monitor_info_next(&it), ++n) {
        const auto* m = it.data;
        out.push_back({m->name, m->x, m->y, m->width, m->height, m->primary != 0});
      }
      std::free(reply);
    }
  }
  if (out.empty()) {
    // Without RandR, or when it names no monitor, the whole X screen counts as one primary
    // monitor, so the result is never empty.
    out.push_back({0, 0, 0, screen->width_in_pixels, screen->height_in_pixels, true});
  }
  return out;
}

// Desktop points of a rectangle in root pixels.
core::Rect to_desktop(double x, double y, double w, double h, double origin_x, double origin_y,
                      double scale) {
  // With the origin at 0 and a scale of 2, a monitor 1920 pixels wide at x 1920 becomes 960 points
  // wide at x 960.
  return {static_cast<float>((x - origin_x) / scale), static_cast<float>((y - origin_y) / scale),
          static_cast<float>(w / scale), static_cast<float>(h / scale)};
}

core::Rect to_rect(const GdkRectangle& r, const GdkRectangle& origin) {
  // GDK gives monitor geometry in points already (root pixels over the window scale).
  return {static_cast<float>(r.x - origin.x), static_cast<float>(r.y - origin.y),
          static_cast<float>(r.width), static_cast<float>(r.height)};
}

// The monitors in GDK's order with the primary moved to the front.
std::vector<GdkMonitor*> ordered_monitors(GdkDisplay* display) {
  std::vector<GdkMonitor*> out;
  if (display == nullptr) return out;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(m);
  }
  // GDK may know no primary monitor; the first one then takes its place. Callers use the front
  // element as the origin, so this order matters to them.
  if (primary == nullptr && !out.empty()) primary = out.front();
  std::stable_partition(out.begin(), out.end(), [&](GdkMonitor* m) { return m == primary; });
  return out;
}

}  // namespace

std::vector<DisplayInfo> displays_from_monitors(std::span<const MonitorInfo> monitors, float scale) {
  std::vector<DisplayInfo> out;
  if (monitors.empty()) return out;
  const double s = sane_scale(scale);
  const auto primary = std::find_if(monitors.begin(), monitors.end(), [](const MonitorInfo& m) { return m.primary; });
  // This stays a reference into the span, because the address comparison below marks exactly one
  // display as main even if several monitors claim to be primary.
  const MonitorInfo& main = primary == monitors.end() ? monitors.front() : *primary;
  for (const MonitorInfo& m : monitors) {
    DisplayInfo d;
    d.id = m.id;
    d.scale = static_cast<float>(s);
    d.bounds = to_desktop(m.x, m.y, m.width, m.height, main.x, main.y, s);
    // The position stays in points and only the size returns to pixels: at scale 2, bounds at x
    // 960 and 960 wide give a frame at x 960 and 1920 wide.
    d.pixel_frame = {d.bounds.x, d.bounds.y, static_cast<float>(d.bounds.w * s),
                     static_cast<float>(d.bounds.h * s)};
    d.is_main = &m == &main;
    out.push_back(d);
  }
  std::stable_partition(out.begin(), out.end(), [](const DisplayInfo& d) { return d.is_main; });
  return out;
}

std::vector<DisplayInfo> list_displays() {
  int screen_number = 0;
  std::unique_ptr<xcb_connection_t, ConnectionCloser> conn(xcb_connect(nullptr, &screen_number));
  // The pointer is not null after a failed connect, so the error code is the test to make, before
  // the setup is read.
  if (xcb_connection_has_error(conn.get()) != 0) {
    log_target(kLogDisplay)->warn("display list failed: no X display ({})",
                                  xcb_connection_has_error(conn.get()));
    return {};
  }
  auto it = xcb_setup_roots_iterator(xcb_get_setup(conn.get()));
  // The display name chooses the screen number; the roots are walked to reach it, and running out
  // of them gives an empty list.
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) return {};
  const auto monitors = read_monitors(conn.get(), it.data);
  return displays_from_monitors(monitors, environment_scale());
}

std::vector<ScreenFrame> screen_frames_of(std::span<const DisplayInfo> displays) {
  std::vector<ScreenFrame> out;
  out.reserve(displays.size());
  // The monitor list carries no work area, so the full bounds fill both places and panels are not
  // subtracted.
  for (const auto& d : displays) out.push_back({d.bounds, d.bounds, d.scale});
  return out;
}

std::vector<ScreenFrame> cg_screen_frames() {
  const auto displays = list_displays();
  return screen_frames_of(displays);
}

std::vector<core::Rect> highlight_screen_frames() {
  std::vector<core::Rect> out;
  const auto monitors = ordered_monitors(gdk_display_get_default());
  if (monitors.empty()) return out;
  GdkRectangle origin{};
  // The origin is the primary monitor's full geometry, not its work area. A 30 point panel at its
  // top therefore shows up as y 30 in the first frame.
  gdk_monitor_get_geometry(monitors.front(), &origin);
  for (GdkMonitor* m : monitors) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(m, &area);
    out.push_back(to_rect(area, origin));
  }
  return out;
}

// The point tested lies one point inside the top left corner. With two screens 1920 wide side by
// side, a rectangle at x 1919 tests 1920 and belongs to the second, since right and bottom edges
// are exclusive.
std::optional<core::Rect> screen_for_rect(const core::Rect& rect, std::span<const core::Rect> screens) {
  if (screens.empty()) return std::nullopt;
  const float px = rect.x + 1.0f;
  const float py = rect.y + 1.0f;
  for (const auto& s : screens) {
    if (px >= s.x && px < s.x + s.w && py >= s.y && py < s.y + s.h) return s;
  }
  if (screens.size() == 1) return screens.front();
  const core::Rect* best = nullptr;
  float best_area = -1.0f;
  for (const auto& s : screens) {
    // Each side is held at 0 or more; otherwise two negative sides would multiply into a positive
    // overlap for a screen the rectangle misses.
    const float w = std::fmax(std::fmin(rect.x + rect.w, s.x + s.w) - std::fmax(rect.x, s.x), 0.0f);
    const float h = std::fmax(std::fmin(rect.y + rect.h, s.y + s.h) - std::fmax(rect.y, s.y), 0.0f);
    const float area = w * h;
    // On equal areas the later screen wins, so a rectangle that touches none of several screens
    // gets the last one.
    if (best == nullptr || area >= best_area) {
      best = &s;
      best_area = area;
    }
  }
  return *best;
}

namespace window_resize {

std::vector<ScreenFrame> screens_job() {
  if (!on_main_thread()) {
    warn_off_main(OffMainEntry::window_resize_screens, kLogWindowResize);
    return cg_screen_frames();
  }
  std::vector<ScreenFrame> out;
  const auto monitors = ordered_monitors(gdk_display_get_default());
  if (monitors.empty()) return out;
  GdkRectangle origin{};
  gdk_monitor_get_geometry(monitors.front(), &origin);
  for (GdkMonitor* m : monitors) {
    GdkRectangle frame{};
    GdkRectangle area{};
    gdk_monitor_get_geometry(m, &frame);
    gdk_monitor_get_workarea(m, &area);
    // Here each monitor has its own scale from GDK, while the RandR route applies the one
    // environment scale to all.
    out.push_back({to_rect(frame, origin), to_rect(area, origin),
                   sane_scale(static_cast<float>(gdk_monitor_get_scale_factor(m)))});
  }
  return out;
}

std::vector<ScreenFrame> screens(const MainPoster& post, std::chrono::milliseconds timeout) {
  // The main thread must not post and wait: it would block the very loop that has to run the job
  // until the time-out.
  if (on_main_thread()) {
    auto frames = screens_job();
    return frames.empty() ? cg_screen_frames() : frames;
  }
  // Set before posting, so time spent in posting counts against the time-out.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto [sender, receiver] = core::make_oneshot<std::vector<ScreenFrame>>();
  // A std::function needs a closure that can be copied, so the copies share one sender. A job that
  // runs after the time-out still owns it and touches nothing of this call's stack.
  auto shared = std::make_shared<decltype(sender)>(std::move(sender));
  const bool posted = post && post([shared] { shared->send(screens_job()); });
  if (posted) {
    auto answer = receiver.wait_until(deadline);
    // An empty answer is treated like a late one, because GDK may have no display while X can
    // still be read.
    if (answer && !answer->empty()) return std::move(*answer);
  }
  return cg_screen_frames();
}

std::vector<ScreenFrame> screens() {
  return screens([](std::function<void()> job) { return post_to_main_loop(std::move(job)); });
}

}  // namespace window_resize

}  // namespace brelvano::platform
