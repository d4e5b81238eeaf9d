/*
 * Fetches application icons away from the render thread: the worker copies a window's process id
 * under the runtime lock, asks that window's capture backend for the icon, decodes the PNG and
 * stores the outcome in the shared table under the table's own lock. The two locks are taken one
 * after the other, not nested, and neither is held during the fetch or the decode. A lookup, fetch
 * or decode that yields nothing ends as Missing.
 */
#include "app_icons.hpp"

#include "brelvano/app/app_state.hpp"
#include "brelvano/base/threads.hpp"
#include "brelvano/image/image.hpp"
#include "runtime/canvas/canvas_shared.hpp"
#include "runtime/capture.hpp"

namespace brelvano::app {

AppIconSlot decode_app_icon(std::span<const std::uint8_t> png) {
  image::DecodeLimits limits;
  limits.max_width = 1024;
  limits.max_height = 1024;
  limits.max_pixels = 1024ull * 1024ull;
  auto decoded = image::decode_png(png, image::PixelFormat::Rgba, limits);
  // The pixel vector must match the dimensions that travel with it, since the upload relies on
  // both: a 2 × 2 icon needs 16 bytes.
  if (!decoded || decoded->width == 0 || decoded->height == 0 ||
      decoded->pixels.size() != std::size_t{decoded->width} * decoded->height * 4) {
    return AppIconMissing{};
  }
  AppIconImage icon;
  icon.width = decoded->width;
  icon.height = decoded->height;
  icon.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(decoded->pixels));
  return icon;
}

AppIconSlot load_app_icon(std::optional<std::int32_t> pid, capture::CaptureBackend& backend) {
  if (!pid) return AppIconMissing{};
  auto icon = backend.app_icon(*pid, kAppIconSize);
  if (!icon || icon->jpeg || icon->bytes.empty()) return AppIconMissing{};
  return decode_app_icon(icon->bytes);
}

void fetch_app_icon(const AppHandle& app, std::uint64_t window) {
  auto state = app ? app->try_state<AppState>() : nullptr;
  if (!state) return;
  std::optional<std::int32_t> pid;
  {
    std::lock_guard lock(state->runtime.lock);
    const auto& windows = state->runtime.value.last_windows;
    if (auto it = windows.find(window); it != windows.end()) pid = it->second.pid;
  }
  AppIconSlot result = AppIconMissing{};
  if (pid) {
    if (capture::SharedBackend backend = backend_for_window(*state, window)) result = load_app_icon(pid, *backend);
  }
  AppIconSlot previous;
  {
    std::lock_guard lock(state->canvas_shared->app_icons.lock);
    auto& slot = state->canvas_shared->app_icons.value[window];
    previous = std::exchange(slot, std::move(result));
  }
  // A replaced image's pixels go here, outside the lock.
}

IconSpawner detached_icon_spawner(const AppHandle& app) {
  // The weak pointer is locked on the worker thread: once the application is gone it gives null
  // and the fetch returns at once.
  return [weak = std::weak_ptr<Shell>(app)](std::uint64_t window) {
    return base::spawn_detached("preview-icon", [weak, window] { fetch_app_icon(weak.lock(), window); })
        .has_value();
  };
}

}  // namespace brelvano::app
