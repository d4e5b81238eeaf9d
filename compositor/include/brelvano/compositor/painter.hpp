#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "brelvano/compositor/ink.hpp"
#include "brelvano/compositor/scene.hpp"
#include "brelvano/compositor/text.hpp"

namespace brelvano::compositor {

struct ThemeImageInfo {
  std::uint64_t handle = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What the painter may consult: whether a texture exists, the loaded theme images, text.
struct PainterContext {
  std::function<bool(const TextureRef&)> texture_available;
  std::function<std::optional<ThemeImageInfo>(std::string_view)> lookup_theme_image;
  TextRenderer* text = nullptr;
  InkScratch* ink_scratch = nullptr;
};

// Appends the scene's quads, blur jobs and layer quads in stacking order.
void paint_canvas_scene(const CanvasScene& scene, const PainterContext& context, DrawList& list);

// The theme overlay, when its placement is the given one.
void paint_overlay(const CanvasScene& scene,
                   const std::function<std::optional<ThemeImageInfo>(std::string_view)>& lookup,
                   DrawList& list, OverlayPlacement placement);

// The privacy work of cell `index`: blur jobs and solid fills.
void emit_cell_blur(const std::vector<CanvasCell>& cells, std::size_t index, DrawList& list);

// Whether a label is empty once Unicode white space is trimmed from both ends.
bool is_blank(std::string_view text);

}  // namespace brelvano::compositor
