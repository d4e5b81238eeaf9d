#pragma once

// What automatic fitting compares to tell that the layout changed (LayoutSignature,
// beside the state that keeps it): every input of the session's cells, in whole
// thousandths where they are normalised. Pure.

#include <cstdint>

#include "brelvano/app/app_state.hpp"
#include "brelvano/core/session.hpp"

namespace brelvano::app {

// value × 1000 to the nearest integer, halves away from zero, saturating at the i32
// range; not-a-number gives 0.
std::int32_t signature_thousandths(float value) noexcept;

// From the session's own stored placements and normalised freeform rectangles.
LayoutSignature layout_signature(const core::SessionModel& session);

}  // namespace brelvano::app
