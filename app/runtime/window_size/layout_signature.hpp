#pragma once

// What automatic fitting compares to tell that the layout changed: every input of the
// session's cells, in whole thousandths where they are normalised. Pure.

#include <cstdint>
#include <optional>
#include <vector>

#include "brelvano/core/session.hpp"

namespace brelvano::app {

struct SignatureCell {
  std::uint32_t source = 0;
  std::int32_t x = 0, y = 0, w = 0, h = 0;  // normalised rectangle × 1000
  friend bool operator==(const SignatureCell&, const SignatureCell&) = default;
};

struct LayoutSignature {
  std::vector<std::uint32_t> placements;  // source ids in placement order
  std::vector<SignatureCell> freeform;    // the session's freeform order
  std::optional<std::uint32_t> focus;
  std::optional<std::uint32_t> boost;
  std::uint32_t canvas_width = 0;
  std::uint32_t canvas_height = 0;
  core::LayoutKind layout = core::LayoutKind::AutoGrid;
  friend bool operator==(const LayoutSignature&, const LayoutSignature&) = default;
};

// value × 1000 to the nearest integer, halves away from zero, saturating at the i32
// range; not-a-number gives 0.
std::int32_t signature_thousandths(float value) noexcept;

// From the session's own stored placements and normalised freeform rectangles.
LayoutSignature layout_signature(const core::SessionModel& session);

}  // namespace brelvano::app
