/*
 * Answers window listing, streaming, still and icon requests on an X11 desktop. Listings pass
 * through a gate that normally lets one server read run at a time, and the latest result is kept
 * for a moment so that lookups by id can reuse it. Ordinary streams and stills need an id found in
 * a listing, while related windows are checked by their owning process instead. cache_mutex_ may
 * be held while gate_mutex_ is taken, so code that holds gate_mutex_ must not reach for
 * cache_mutex_, or two threads could deadlock.
 */
#include "brelvano/capture_x11/x11_backend.hpp"

#include <spdlog/spdlog.h>

#include <unistd.h>

#include <algorithm>

#include "brelvano/base/log.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "icon_reader.hpp"
#include "stills.hpp"
#include "stream.hpp"

namespace brelvano::capture_x11 {
namespace {

using capture::CaptureError;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The checks compare with >=, so a listing exactly this old is already read again.
constexpr auto kCacheAge = 400ms;
constexpr auto kGateWait = 5s;
// A read pending for longer than this stops holding the gate, so one hung request cannot block
// later listings for good.
constexpr auto kStaleRequest = 300s;

// Picks the unit by magnitude: 850 µs prints as "850µs", 1500 µs as "1.5ms" and 2,500,000 µs as
// "2.5s".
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
    : server_(std::move(server)),
      stills_(std::make_shared<StillCapture>()),
      icons_(std::make_shared<IconReader>()) {}

capture::CaptureResult<std::shared_ptr<X11CaptureBackend>> X11CaptureBackend::create() {
  auto server = WindowServer::connect();
  if (!server) {
    return std::unexpected(server.error());
  }
  return std::shared_ptr<X11CaptureBackend>(new X11CaptureBackend(std::move(*server)));
}

// Reads a new listing without touching the cache, which lets callers run it with or without
// cache_mutex_ held. in_flight_since_ marks the gate as taken; gate_mutex_ guards that mark only
// and is free during the slow server read, so waiters can time out.
capture::CaptureResult<std::vector<capture::WindowInfo>> X11CaptureBackend::fetch_listing() {
  {
    std::unique_lock lock(gate_mutex_);
    // Fixed once, before the loop: a caller that wakes and loses the gate to another thread does
    // not get a new five seconds.
    const auto deadline = Clock::now() + kGateWait;
    while (in_flight_since_ && Clock::now() - *in_flight_since_ <= kStaleRequest) {
      // A timeout alone is not a failure. The gate is tested again, since it may have been
      // released or gone stale just as the deadline passed, and then this caller goes ahead.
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
    // Cleared before the result is looked at, so a failed read opens the gate too.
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

// Always asks the server, then refreshes the cache for later lookups. cache_mutex_ is taken only
// after the read, and a failed read leaves the previous listing in place.
capture::CaptureResult<std::vector<capture::WindowInfo>> X11CaptureBackend::list_windows() {
  auto windows = fetch_listing();
  if (windows) {
    std::lock_guard lock(cache_mutex_);
    last_listing_.emplace(*windows, Clock::now());
  }
  return windows;
}

// Tries at most twice. The first pass may use the cached listing; a miss drops it, so the second
// pass has to read again and can see a window opened since. An unknown id therefore costs one
// server read with a fresh cache and two with an expired one.
capture::CaptureResult<capture::WindowInfo> X11CaptureBackend::lookup_window(
    capture::WindowId window) {
  // Held across the fetch as well, so that simultaneous lookups wait for one refresh and then
  // share it.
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
        // Returned by value, since the cached entry may be replaced once the lock is gone.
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

// Does without the listing, so it must make its own checks: test pattern ids are refused, and the
// owner must be a known process other than this one. Every refusal is reported as
// window_not_found.
capture::CaptureResult<capture::StreamHandle> X11CaptureBackend::start_related(
    capture::WindowId window, const capture::StreamConfig& config,
    capture::StreamCallback callback) {
  if (capture::is_test_pattern_id(window)) {
    return std::unexpected(CaptureError::window_not_found(window));
  }
  const auto pid = server_->viewable_window_pid(window);
  // An unknown owner could be this program: its windows are never streamed.
  if (!pid || *pid == 0 || *pid == static_cast<std::uint32_t>(::getpid())) {
    return std::unexpected(CaptureError::window_not_found(window));
  }
  StreamStartOptions options;
  options.watch = false;
  return start_window_stream(window, config, std::move(callback), options);
}

// Same freshness rule as lookup_window, but hands out a copy of the whole listing, which the
// caller can search without the lock.
capture::CaptureResult<std::vector<capture::WindowInfo>> X11CaptureBackend::cached_listing() {
  std::lock_guard lock(cache_mutex_);
  if (!last_listing_ || Clock::now() - last_listing_->second >= kCacheAge) {
    auto fresh = fetch_listing();
    if (!fresh) {
      return std::unexpected(fresh.error());
    }
    last_listing_.emplace(std::move(*fresh), Clock::now());
  }
  return last_listing_->first;
}

capture::CaptureResult<capture::Thumbnail> X11CaptureBackend::thumbnail(capture::WindowId window,
                                                                       std::uint32_t max_width,
                                                                       std::uint32_t max_height,
                                                                       bool jpeg) {
  if (auto found = lookup_window(window); !found) {
    return std::unexpected(found.error());
  }
  const capture::WindowId one[] = {window};
  // front() relies on take() giving a result for the single id passed in.
  return std::move(stills_->take(one, max_width, max_height, jpeg).front());
}

// Returns one result per requested id, in the order of the request, so a failure for one window
// does not disturb the others.
std::vector<capture::CaptureResult<capture::Thumbnail>> X11CaptureBackend::thumbnails(
    std::span<const capture::WindowId> windows, std::uint32_t max_width, std::uint32_t max_height,
    bool jpeg) {
  std::vector<capture::CaptureResult<capture::Thumbnail>> out;
  out.reserve(windows.size());
  if (windows.empty()) {
    return out;
  }
  // One listing for the whole batch, and no second look for a miss.
  auto listing = cached_listing();
  if (!listing) {
    // A failed listing is repeated for every id, which keeps the result as long as the request.
    out.assign(windows.size(), std::unexpected(listing.error()));
    return out;
  }
  std::vector<capture::WindowId> listed;
  // Maps each entry of listed back to its place in the request. For windows {7, 9, 4} with 9
  // unlisted, listed is {7, 4} and positions is {0, 2}, so the second still lands in out[2].
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const bool known = std::any_of(listing->begin(), listing->end(),
                                   [&](const capture::WindowInfo& w) { return w.id == windows[i]; });
    // Every slot starts as not found; only slots that receive a still are overwritten below.
    out.emplace_back(std::unexpected(CaptureError::window_not_found(windows[i])));
    if (known) {
      listed.push_back(windows[i]);
      positions.push_back(i);
    }
  }
  auto stills = stills_->take(listed, max_width, max_height, jpeg);
  // Bounded by both sizes, so if fewer stills come back, the remaining slots keep their error.
  for (std::size_t k = 0; k < positions.size() && k < stills.size(); ++k) {
    out[positions[k]] = std::move(stills[k]);
  }
  return out;
}

void X11CaptureBackend::keep_stills_for(std::span<const capture::WindowId> windows) { stills_->keep_only(windows); }

std::optional<capture::Thumbnail> X11CaptureBackend::app_icon(std::int32_t pid, std::uint32_t px) {
  // Clamped before any cache access, so lookup, storage and drawing all use the same size.
  const std::uint32_t size = clamp_icon_size(px);
  if (pid < 0 || !process_alive(pid)) {
    return std::nullopt;
  }
  auto& cache = app_icon_cache();
  // A process asked for before: no window is read and no desktop entry matched again.
  if (auto cached = cache.find_for_pid(pid, size)) return std::move(*cached);
  auto windows = icons_->windows_of(pid);
  auto log = base::log_target("brelvano_capture_x11::imp::apps");
  if (!windows) {
    // No window of its own yet: it may map one a moment later, so no failure is kept.
    if (log->should_log(spdlog::level::debug)) log->debug("no icon for pid {}: it has no window", pid);
    return std::nullopt;
  }
  // An application known by its desktop entry shares one entry over all its processes.
  const auto& app_id = windows->identity.app_id;
  // An id containing a slash is not used as a shared key; such a process gets an entry of its own,
  // as does one without an id.
  const AppKey key = app_id && app_id->find('/') == std::string::npos ? AppKey::of_bundle(*app_id)
                                                                       : AppKey::of_pid(pid);
  return cache.get_for_pid(pid, key, size, [&]() -> std::optional<capture::Thumbnail> {
    // The application's own icon is the one its desktop entry names; a window's
    // _NET_WM_ICON comes second, since window managers put a default one of their own
    // on windows that set none (openbox does).
    if (windows->identity.icon && icon_theme_) {
      // Each step may fail on its own: with no themed picture, or one that cannot be converted,
      // control falls through to the window's icon.
      if (auto picture = icon_theme_(*windows->identity.icon, size)) {
        if (auto icon = icon_from_image(*picture, size)) {
          return icon;
        }
      }
    }
    if (auto icon = icons_->net_wm_icon(windows->windows, size)) {
      return icon;
    }
    if (log->should_log(spdlog::level::debug)) {
      log->debug("no icon for pid {} ({})", pid, debug_string(key));
    }
    return std::nullopt;
  });
}

}  // namespace brelvano::capture_x11
