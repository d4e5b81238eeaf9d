#pragma once

// The core model's records that the canvas scene carries. They stand here until the core
// model's theme and session types are available to the compositor; names and order follow
// the core model so the switch is a matter of aliases.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace brelvano::compositor {

struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;
  bool operator==(const Rgba&) const = default;
};

inline std::uint32_t rgba_u32(const Rgba& c) {
  return std::uint32_t{c.r} | (std::uint32_t{c.g} << 8) | (std::uint32_t{c.b} << 16) |
         (std::uint32_t{c.a} << 24);
}

struct SolidBackground {
  Rgba color;
};
struct LinearGradientBackground {
  Rgba from;
  Rgba to;
  float angle_deg = 0.0f;
};
using Background = std::variant<SolidBackground, LinearGradientBackground>;

enum class ImageFit : std::uint8_t { Cover, Contain, Fill };
enum class OverlayPlacement : std::uint8_t { AboveWindows, BehindWindows };
enum class BadgePosition : std::uint8_t { TopLeft, TopRight, BottomLeft, BottomRight };
enum class BlurStyle : std::uint8_t { Blur = 0, SolidFill = 1 };
enum class InkTool : std::uint8_t { Pen = 0, Highlighter = 1, Arrow = 2, Laser = 3 };

struct BackgroundImage {
  std::string file;
  float dim = 0.0f;
  ImageFit fit = ImageFit::Cover;
};

struct Overlay {
  std::string file;
  float opacity = 1.0f;
  OverlayPlacement placement = OverlayPlacement::AboveWindows;
};

struct TitleBar {
  float height = 0.0f;
  std::string text;
  Rgba text_color{255, 255, 255, 255};
  bool traffic_lights = false;
  bool live_indicator = false;
};

struct CanvasTheme {
  std::string id;
  std::string name;
  Background background{SolidBackground{}};
  std::optional<BackgroundImage> background_image;
  std::optional<Overlay> overlay;
  std::optional<TitleBar> title_bar;
  bool shadow = true;
  std::optional<Rgba> cell_fill;
  float corner_radius = 0.0f;
};

}  // namespace brelvano::compositor
