#include "runtime/window_size/layout_signature.hpp"

#include <cmath>
#include <limits>

namespace brelvano::app {

std::int32_t signature_thousandths(float value) noexcept {
  const double scaled = std::round(static_cast<double>(value) * 1000.0);  // halves away from zero
  if (std::isnan(scaled)) return 0;
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  if (scaled <= static_cast<double>(lo)) return lo;
  if (scaled >= static_cast<double>(hi)) return hi;
  return static_cast<std::int32_t>(scaled);
}

LayoutSignature layout_signature(const core::SessionModel& session) {
  LayoutSignature out;
  for (const auto& placement : session.placements) out.placements.push_back(placement.id);
  for (const auto& cell : session.freeform) {
    out.freeform.push_back(SignatureCell{cell.source, signature_thousandths(cell.rect.x), signature_thousandths(cell.rect.y),
                                         signature_thousandths(cell.rect.w), signature_thousandths(cell.rect.h)});
  }
  out.focus = session.focus;
  out.boost = session.boost;
  out.canvas_width = session.canvasWidth;
  out.canvas_height = session.canvasHeight;
  out.layout = session.layout;
  return out;
}

}  // namespace brelvano::app
