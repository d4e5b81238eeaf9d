#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "brelvano/capture/types.hpp"

namespace brelvano::capture_x11 {

// Two pictures of one size and row layout: the frame delivered before and the new grab.
struct FramePair {
  const std::uint8_t* before = nullptr;
  const std::uint8_t* now = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;  // bytes per row of both, at least width * 4
};

// Where the new grab truly differs from the frame before it, within `damage`: each
// rectangle shrinks to the bounds of each band of consecutive rows that differ in it
// (a row that is equal ends a band), at most max(1, kMaxFrameDamageRects / damage.size())
// bands per rectangle, the adjacent pair whose union grows least merging first. A
// rectangle without a differing pixel yields nothing. Pixels outside `damage` and the
// bytes past each row's width are not looked at.
std::vector<capture::FrameRect> narrow_damage(std::span<const capture::FrameRect> damage, const FramePair& frames);

}  // namespace brelvano::capture_x11
