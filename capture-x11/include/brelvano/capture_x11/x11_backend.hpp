#pragma once

// The X11 window backend: lists the window manager's clients and captures one
// of them per stream with XComposite, DAMAGE and MIT-SHM.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "brelvano/capture/backend.hpp"
#include "brelvano/capture_x11/app_icons.hpp"
#include "brelvano/capture_x11/window_server.hpp"

namespace brelvano::capture_x11 {

class StillCapture;
class IconReader;

class X11CaptureBackend final : public capture::CaptureBackend {
 public:
  // Connects to $DISPLAY for the listing and the window-server questions.
  static capture::CaptureResult<std::shared_ptr<X11CaptureBackend>> create();

  std::string_view name() const noexcept override { return "x11"; }
  // Front to back; every call reads the server anew and refreshes the cache.
  capture::CaptureResult<std::vector<capture::WindowInfo>> list_windows() override;
  capture::CaptureResult<capture::StreamHandle> start(capture::WindowId window,
                                                      const capture::StreamConfig& config,
                                                      capture::StreamCallback callback) override;
  // A menu, pop-up or dialog over a shared window: any viewable window of
  // another process (never one of ours, never a test-pattern id), also an
  // override-redirect one the listing leaves out; frames only, no watcher.
  capture::CaptureResult<capture::StreamHandle> start_related(
      capture::WindowId window, const capture::StreamConfig& config,
      capture::StreamCallback callback) override;
  // No capture permission exists on X11.
  capture::PermissionState permission_state() override {
    return capture::PermissionState::NotRequired;
  }
  capture::PermissionState request_permission() override {
    return capture::PermissionState::NotRequired;
  }
  capture::CaptureResult<capture::Thumbnail> thumbnail(capture::WindowId window,
                                                       std::uint32_t max_width,
                                                       std::uint32_t max_height,
                                                       bool jpeg) override;
  std::vector<capture::CaptureResult<capture::Thumbnail>> thumbnails(
      std::span<const capture::WindowId> windows, std::uint32_t max_width,
      std::uint32_t max_height, bool jpeg) override;
  std::optional<capture::Thumbnail> app_icon(std::int32_t pid, std::uint32_t size) override;
  // Unredirects every window kept for stills that is not among `windows`.
  void keep_stills_for(std::span<const capture::WindowId> windows) override;

  // A listed window by id: the listing of the last 400 ms, else one fresh
  // listing, else WindowNotFound.
  capture::CaptureResult<capture::WindowInfo> lookup_window(capture::WindowId window);

  const std::shared_ptr<WindowServer>& window_server() const noexcept { return server_; }

  // Where app_icon finds the desktop entry's Icon=, which comes before any window's
  // _NET_WM_ICON.
  // Set once at start-up, before the first icon is asked for.
  void set_icon_theme_lookup(IconThemeLookup lookup) { icon_theme_ = std::move(lookup); }

 private:
  explicit X11CaptureBackend(std::shared_ptr<WindowServer> server);
  capture::CaptureResult<std::vector<capture::WindowInfo>> fetch_listing();
  // The listing of the last 400 ms, else a fresh one.
  capture::CaptureResult<std::vector<capture::WindowInfo>> cached_listing();

  std::shared_ptr<WindowServer> server_;
  std::shared_ptr<StillCapture> stills_;
  std::shared_ptr<IconReader> icons_;
  IconThemeLookup icon_theme_;

  // One listing request at a time, process-wide for this backend.
  std::mutex gate_mutex_;
  std::condition_variable gate_cv_;
  std::optional<std::chrono::steady_clock::time_point> in_flight_since_;

  // The last listing and when it was read.
  std::mutex cache_mutex_;
  std::optional<std::pair<std::vector<capture::WindowInfo>, std::chrono::steady_clock::time_point>>
      last_listing_;
};

}  // namespace brelvano::capture_x11
