#pragma once

// Application icons for the Studio preview's chips: one shared table of results by window,
// filled by short-lived "preview-icon" workers, so that the render thread never fetches or
// decodes. An entry goes from absent to Pending when a worker is started, and from Pending
// to Ready or Missing when it ends; nothing removes one, so a window's icon is fetched once
// for the life of the program.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "brelvano/app/shell.hpp"
#include "brelvano/capture/backend.hpp"

namespace brelvano::app {

struct AppIconPending {
  friend bool operator==(const AppIconPending&, const AppIconPending&) = default;
};
struct AppIconMissing {
  friend bool operator==(const AppIconMissing&, const AppIconMissing&) = default;
};
// RGBA bytes, red first, rows from the top, width × height × 4 of them, shared by the
// table and a render thread that uploads them.
struct AppIconImage {
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
using AppIconSlot = std::variant<AppIconPending, AppIconImage, AppIconMissing>;
using AppIconTable = std::map<std::uint64_t, AppIconSlot>;

// Starts a worker that fetches the window's icon into the table; false when no thread could
// be started (the entry then stays Pending).
using IconSpawner = std::function<bool(std::uint64_t window)>;

inline constexpr std::uint32_t kAppIconSize = 64;

// An icon's PNG bytes as RGBA. Asked for at 64 × 64, an icon is refused above 1024 × 1024
// rather than decoded at whatever size the bytes claim.
AppIconSlot decode_app_icon(std::span<const std::uint8_t> png);

// The icon of the process owning a window: Missing without a process id (the window is not
// in the last listing) or when the backend has no icon.
AppIconSlot load_app_icon(std::optional<std::int32_t> pid, capture::CaptureBackend& backend);

// A worker's body: looks the window up in the last listing, asks the backend that owns it
// and stores the result; logs nothing.
void fetch_app_icon(const AppHandle& app, std::uint64_t window);

// Workers on detached "preview-icon" threads, holding the application weakly.
IconSpawner detached_icon_spawner(const AppHandle& app);

}  // namespace brelvano::app
