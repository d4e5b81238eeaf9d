#pragma once

// Desktop coordinates: X root-window pixels less the primary monitor's origin,
// so that window rectangles, the pointer and the displays all agree.

#include <cstdint>
#include <span>

namespace brelvano::core {

struct MonitorRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;
};

struct DesktopOrigin {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const DesktopOrigin&, const DesktopOrigin&) = default;
};

// The primary monitor's top left; without one the first monitor's; without
// monitors (0, 0).
DesktopOrigin desktop_origin(std::span<const MonitorRect> monitors) noexcept;

}  // namespace brelvano::core
