/*
 * Builds cells and scenes for tests, with a solid background and no shadow so that little besides
 * the cells is drawn.
 */
#pragma once

#include "brelvano/compositor/scene.hpp"

namespace brelvano::compositor::testing {

// A cell showing source `id` in `frame`, with its texture available.
inline CanvasCell cell_at(std::uint32_t id, Rect frame, float radius = 0.0f) {
  CanvasCell c;
  c.source_id = id;
  c.frame = frame;
  c.cell = frame;
  c.texture = TextureRef::of_source(SourceKey::own(id));
  c.has_texture = true;
  c.corner_radius = radius;
  return c;
}

inline CanvasScene scene_of(std::uint32_t w, std::uint32_t h) {
  CanvasScene s;
  s.width = w;
  s.height = h;
  // Scale is relative to a height of 1080: 540 rows give 0.5.
  s.scale = static_cast<float>(h) / 1080.0f;
  s.theme.background = SolidBackground{{20, 22, 28, 255}};
  s.theme.shadow = false;
  return s;
}

}  // namespace brelvano::compositor::testing
