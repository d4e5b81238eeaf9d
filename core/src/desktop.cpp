/*
 * Picks the corner of the first primary monitor, else of the first monitor, else a default origin.
 */
#include "brelvano/core/desktop.hpp"

namespace brelvano::core {

DesktopOrigin desktop_origin(std::span<const MonitorRect> monitors) noexcept {
  for (const MonitorRect& m : monitors) {
    if (m.primary) return {m.x, m.y};
  }
  if (!monitors.empty()) return {monitors.front().x, monitors.front().y};
  return {};
}

}  // namespace brelvano::core
