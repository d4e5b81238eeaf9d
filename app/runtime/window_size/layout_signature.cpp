#include "runtime/window_size/layout_signature.hpp"

#include <cmath>

#include "brelvano/core/numeric.hpp"

namespace brelvano::app {

std::int32_t signature_thousandths(float value) noexcept {
  // The product stays single-precision, as the rest of the layout arithmetic: 0.0025f lands
  // on 2.5 and goes to 3, where a double product (2.4999999) would give 2.
  return core::saturating_cast<std::int32_t>(std::round(value * 1000.0f));  // halves away from zero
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
