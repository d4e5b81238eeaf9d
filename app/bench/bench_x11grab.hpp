#pragma once

// The anchor the program's benchmarks measure against in the same run: ffmpeg's x11grab of the
// root-window area that holds some windows, at 30 fps.

#include <X11/Xlib.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace brelvano::app::bench {

// The root-window rectangle that holds every one of the windows: x, y, w, h. x11grab wants
// even sizes for most encoders; the null muxer does not care, but they are kept even.
inline std::optional<std::array<int, 4>> windows_root_area(const std::vector<unsigned long>& windows) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return std::nullopt;
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -(1 << 30), y1 = -(1 << 30);
  for (const unsigned long w : windows) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, w, &a) == 0) continue;
    int rx = 0, ry = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &rx, &ry, &child);
    x0 = std::min(x0, rx);
    y0 = std::min(y0, ry);
    x1 = std::max(x1, rx + a.width);
    y1 = std::max(y1, ry + a.height);
  }
  const int sw = DisplayWidth(d, DefaultScreen(d));
  const int sh = DisplayHeight(d, DefaultScreen(d));
  XCloseDisplay(d);
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, sw);
  y1 = std::min(y1, sh);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return std::array<int, 4>{x0, y0, (x1 - x0) & ~1, (y1 - y0) & ~1};
}

// The X server of $DISPLAY, the peer of a connection to it (-1 when it cannot be told): the
// grabs and the presents both cost the server, so both sides of a ratio count it.
inline pid_t x_server_pid() {
  static const pid_t server = [] {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return pid_t{-1};
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool known = getsockopt(ConnectionNumber(d), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
    XCloseDisplay(d);
    return known ? peer.pid : pid_t{-1};
  }();
  return server;
}

struct X11grabRun {
  double cpu_seconds = 0;   // ffmpeg's user and system time
  double wall_seconds = 0;  // from its start to its end
};

// ffmpeg's x11grab of a root `area` (x, y, w, h) at 30 fps for `seconds`, into the null muxer;
// none when it could not start or did not end well.
inline std::optional<X11grabRun> run_x11grab(const std::array<int, 4>& area, double seconds) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) return std::nullopt;
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-framerate", "30",
                                   "-video_size", std::to_string(area[2]) + "x" + std::to_string(area[3]), "-i",
                                   std::string(display) + "+" + std::to_string(area[0]) + "," + std::to_string(area[1]),
                                   "-t", std::to_string(seconds), "-f", "null", "-"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  X11grabRun run;
  run.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return run;
}

}  // namespace brelvano::app::bench
