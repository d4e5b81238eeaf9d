#pragma once

// The core model's records that the canvas scene carries.

#include <cstdint>

#include "brelvano/core/color.hpp"
#include "brelvano/core/ink.hpp"
#include "brelvano/core/session.hpp"
#include "brelvano/core/settings.hpp"
#include "brelvano/core/theme.hpp"

namespace brelvano::compositor {

using core::Background;
using core::BackgroundImage;
using core::BadgePosition;
using core::BlurStyle;
using core::CanvasTheme;
using core::ImageFit;
using core::InkTool;
using core::LinearGradientBackground;
using core::Overlay;
using core::OverlayPlacement;
using core::Rgba;
using core::SolidBackground;
using core::TitleBar;

// A theme colour as a u32 with red in the low byte, as quads and text styles take it.
inline std::uint32_t rgba_u32(const Rgba& c) {
  return std::uint32_t{c.r} | (std::uint32_t{c.g} << 8) | (std::uint32_t{c.b} << 16) |
         (std::uint32_t{c.a} << 24);
}

}  // namespace brelvano::compositor
