#pragma once

#include "brelvano/capture/types.hpp"
#include "brelvano/compositor/textures.hpp"

namespace brelvano::app {

// A captured frame as the upload reads it, sharing its buffer. The capture side guarantees
// stride × height bytes behind `pixels`; a frame without pixels reads as empty and is
// refused.
inline compositor::FrameView frame_view(const capture::Frame& frame) {
  const std::size_t bytes =
      frame.pixels ? std::size_t{frame.stride} * std::size_t{frame.height} : 0;
  compositor::TexelDamage damage;
  if (frame.damage) {
    damage.emplace();
    damage->reserve(frame.damage->size());
    for (const capture::FrameRect& r : *frame.damage) damage->push_back({r.x, r.y, r.width, r.height});
  }
  return {frame.width, frame.height, frame.stride, {frame.pixels.get(), bytes}, frame.pixels, std::move(damage)};
}

}  // namespace brelvano::app
