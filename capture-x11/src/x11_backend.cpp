#include "brelvano/capture_x11/x11_backend.hpp"

#include <spdlog/spdlog.h>

#include "brelvano/base/log.hpp"
#include "stream.hpp"

namespace brelvano::capture_x11 {
namespace {

using capture::CaptureError;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kCacheAge = 400ms;
constexpr auto kGateWait = 5s;
constexpr auto kStaleRequest = 300s;

std::string duration_text(Clock::duration d) {
  const double us = std::chrono::duration<double, std::micro>(d).count();
  if (us < 1000.0) {
    return fmt::format("{:.0f}\u00b5s", us);
  }
  if (us < 1e6) {
    return fmt::format("{:.1f}ms", us / 1000.0);
  }
  return fmt::format("{:.1f}s", us / 1e6);
}

}  // namespace

X11CaptureBackend::X11CaptureBackend(std::shared_ptr<WindowServer> server)
    : server_(std::move(server)) {}

capture::CaptureResult<std::shared_ptr<X11CaptureBackend>> X11CaptureBackend::create() {
  auto server = WindowServer::connect();
  if (!server) {
    return std::unexpected(server.error());
  }
  return std::shared_ptr<X11CaptureBackend>(new X11CaptureBackend(std::move(*server)));
}

capture::CaptureResult<std::vector<capture::WindowInfo>> X11CaptureBackend::fetch_listing() {
  {
    std::unique_lock lock(gate_mutex_);
    const auto deadline = Clock::now() + kGateWait;
    while (in_flight_since_ && Clock::now() - *in_flight_since_ <= kStaleRequest) {
      if (gate_cv_.wait_until(lock, deadline) == std::cv_status::timeout &&
          in_flight_since_ && Clock::now() - *in_flight_since_ <= kStaleRequest) {
        return std::unexpected(CaptureError::backend("timed out waiting for the X server"));
      }
    }
    in_flight_since_ = Clock::now();
  }
  const auto start = Clock::now();
  auto scene = server_->read_listing_scene();
  const auto server_done = Clock::now();
  {
    std::lock_guard lock(gate_mutex_);
    in_flight_since_.reset();
  }
  gate_cv_.notify_all();
  if (!scene) {
    return std::unexpected(scene.error());
  }
  auto windows = build_window_list(*scene);
  auto log = base::log_target("brelvano_capture_x11::imp");
  if (log->should_log(spdlog::level::debug)) {
    log->debug("list_windows: {} windows (X server {}, total {})", windows.size(),
               duration_text(server_done - start), duration_text(Clock::now() - start));
  }
  return windows;
}

capture::CaptureResult<std::vector<capture::WindowInfo>> X11CaptureBackend::list_windows() {
  auto windows = fetch_listing();
  if (windows) {
    std::lock_guard lock(cache_mutex_);
    last_listing_.emplace(*windows, Clock::now());
  }
  return windows;
}

capture::CaptureResult<capture::WindowInfo> X11CaptureBackend::lookup_window(
    capture::WindowId window) {
  std::lock_guard lock(cache_mutex_);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!last_listing_ || Clock::now() - last_listing_->second >= kCacheAge) {
      auto fresh = fetch_listing();
      if (!fresh) {
        return std::unexpected(fresh.error());
      }
      last_listing_.emplace(std::move(*fresh), Clock::now());
    }
    for (const auto& info : last_listing_->first) {
      if (info.id == window) {
        return info;
      }
    }
    last_listing_.reset();  // a miss: look once more, afresh
  }
  return std::unexpected(CaptureError::window_not_found(window));
}

capture::CaptureResult<capture::StreamHandle> X11CaptureBackend::start(
    capture::WindowId window, const capture::StreamConfig& config,
    capture::StreamCallback callback) {
  if (auto found = lookup_window(window); !found) {
    return std::unexpected(found.error());
  }
  return start_window_stream(window, config, std::move(callback), StreamStartOptions{});
}

capture::CaptureResult<capture::Thumbnail> X11CaptureBackend::thumbnail(capture::WindowId,
                                                                       std::uint32_t,
                                                                       std::uint32_t, bool) {
  return std::unexpected(CaptureError::unsupported("thumbnails"));
}

std::vector<capture::CaptureResult<capture::Thumbnail>> X11CaptureBackend::thumbnails(
    std::span<const capture::WindowId> windows, std::uint32_t, std::uint32_t, bool) {
  std::vector<capture::CaptureResult<capture::Thumbnail>> out;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    out.emplace_back(std::unexpected(CaptureError::unsupported("thumbnails")));
  }
  return out;
}

std::optional<capture::Thumbnail> X11CaptureBackend::app_icon(std::int32_t, std::uint32_t) {
  return std::nullopt;
}

}  // namespace brelvano::capture_x11
