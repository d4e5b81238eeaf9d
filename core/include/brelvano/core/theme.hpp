#pragma once

// Canvas themes: what the canvas looks like around, behind and over the
// shared windows. Every length (cornerRadius, frameInsets, titleBar.height)
// is for a canvas 1080 px high: multiply by canvas height / 1080 where used.
// Every number is a 32-bit float. Equality is exact (NaN != NaN).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "brelvano/core/color.hpp"
#include "brelvano/core/json_fwd.hpp"

namespace brelvano::core {

struct SolidBackground {
  Rgba color;
  bool operator==(const SolidBackground&) const = default;
};

// From `from` to `to` along angleDeg, clockwise from straight up (0 runs
// bottom to top, 90 left to right, 180 top to bottom).
struct LinearGradientBackground {
  Rgba from;
  Rgba to;
  float angleDeg = 0.0f;
  bool operator==(const LinearGradientBackground&) const = default;
};

// JSON: tagged by "kind": "solid" or "linearGradient".
using Background = std::variant<SolidBackground, LinearGradientBackground>;

struct Insets {
  float top = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;
  float left = 0.0f;
  bool operator==(const Insets&) const = default;
};

// One bar across the full canvas width at its top edge.
struct TitleBar {
  float height = 0.0f;
  std::string text;
  bool trafficLights = false;
  bool liveIndicator = false;
  Rgba textColor;
  bool operator==(const TitleBar&) const = default;
};

enum class ImageFit : std::uint8_t { Cover, Contain, Fill };
inline constexpr std::array<std::string_view, 3> kImageFitNames{"cover", "contain", "fill"};

enum class OverlayPlacement : std::uint8_t { AboveWindows, BehindWindows };
inline constexpr std::array<std::string_view, 2> kOverlayPlacementNames{"aboveWindows",
                                                                        "behindWindows"};

struct BackgroundImage {
  std::string file;  // a theme image name: <64 lower-case hex>.png
  ImageFit fit = ImageFit::Cover;
  float dim = 0.0f;  // colour multiplied by 1 - dim
  bool operator==(const BackgroundImage&) const = default;
};

struct Overlay {
  std::string file;
  OverlayPlacement placement = OverlayPlacement::AboveWindows;
  float opacity = 1.0f;
  bool operator==(const Overlay&) const = default;
};

struct CanvasTheme {
  std::string id;
  std::string name;
  Background background = SolidBackground{};
  float cornerRadius = 0.0f;
  bool shadow = false;
  Insets frameInsets;
  std::optional<TitleBar> titleBar;
  Rgba accent;
  std::optional<Rgba> cellFill;
  std::optional<BackgroundImage> backgroundImage;
  std::optional<Overlay> overlay;
  bool operator==(const CanvasTheme&) const = default;
};

// ---- presets and validation ----

// The five presets, in order: "meet-green", "graphite", "paper", "midnight",
// "studio-gradient".
[[nodiscard]] std::vector<CanvasTheme> theme_presets();
// A copy of the first preset, "meet-green".
[[nodiscard]] CanvasTheme default_canvas_theme();

struct ThemeError {
  enum class Kind : std::uint8_t {
    BadImageName,
    BackgroundImageDim,
    OverlayOpacity,
    GradientAngle
  };
  Kind kind;
  std::string file;    // BadImageName
  float value = 0.0f;  // BackgroundImageDim, OverlayOpacity

  // "theme image names are <sha256>.png, got \"...\"",
  // "backgroundImage.dim must be within 0..=0.9, got 0.95",
  // "overlay.opacity must be within 0..=1, got 1.5",
  // "the gradient angle must be a finite number".
  [[nodiscard]] std::string message() const;
};

// 64 characters 0-9 / a-f followed by ".png": the stored form of imported
// images. Image loaders re-check it before joining the name to a folder.
[[nodiscard]] bool is_theme_image_name(std::string_view file) noexcept;

// Checks in order: gradient angle finite; background image name; dim in
// 0..=0.9; overlay name; opacity in 0..=1. The first failure is returned.
[[nodiscard]] std::expected<void, ThemeError> validate_canvas_theme(const CanvasTheme& theme);

// ---- JSON ----

[[nodiscard]] JsonReadResult<CanvasTheme> read_canvas_theme(const Json& value);
[[nodiscard]] JsonReadResult<Background> read_background(const Json& value);
[[nodiscard]] JsonReadResult<Insets> read_insets(const Json& value);
[[nodiscard]] JsonReadResult<TitleBar> read_title_bar(const Json& value);
[[nodiscard]] JsonReadResult<BackgroundImage> read_background_image(const Json& value);
[[nodiscard]] JsonReadResult<Overlay> read_overlay(const Json& value);

// The theme as an in-memory object (floats widened, non-finite as null).
[[nodiscard]] Json canvas_theme_to_json(const CanvasTheme& theme);

// Writers for JsonWriter / JsonValueBuilder (see json_write.hpp): every member
// in member order, absent optionals as null, "kind" first in the background.
template <class W>
void write_color(W& w, Rgba color) {
  w.value_string(color_to_hex(color));
}

template <class W>
void write_background(W& w, const Background& background) {
  w.begin_object();
  if (const auto* solid = std::get_if<SolidBackground>(&background)) {
    w.key("kind");
    w.value_string("solid");
    w.key("color");
    write_color(w, solid->color);
  } else {
    const auto& g = std::get<LinearGradientBackground>(background);
    w.key("kind");
    w.value_string("linearGradient");
    w.key("from");
    write_color(w, g.from);
    w.key("to");
    write_color(w, g.to);
    w.key("angleDeg");
    w.value_f32(g.angleDeg);
  }
  w.end_object();
}

template <class W>
void write_insets(W& w, const Insets& insets) {
  w.begin_object();
  w.key("top");
  w.value_f32(insets.top);
  w.key("right");
  w.value_f32(insets.right);
  w.key("bottom");
  w.value_f32(insets.bottom);
  w.key("left");
  w.value_f32(insets.left);
  w.end_object();
}

template <class W>
void write_canvas_theme(W& w, const CanvasTheme& theme) {
  w.begin_object();
  w.key("id");
  w.value_string(theme.id);
  w.key("name");
  w.value_string(theme.name);
  w.key("background");
  write_background(w, theme.background);
  w.key("cornerRadius");
  w.value_f32(theme.cornerRadius);
  w.key("shadow");
  w.value_bool(theme.shadow);
  w.key("frameInsets");
  write_insets(w, theme.frameInsets);
  w.key("titleBar");
  if (theme.titleBar) {
    const TitleBar& t = *theme.titleBar;
    w.begin_object();
    w.key("height");
    w.value_f32(t.height);
    w.key("text");
    w.value_string(t.text);
    w.key("trafficLights");
    w.value_bool(t.trafficLights);
    w.key("liveIndicator");
    w.value_bool(t.liveIndicator);
    w.key("textColor");
    write_color(w, t.textColor);
    w.end_object();
  } else {
    w.value_null();
  }
  w.key("accent");
  write_color(w, theme.accent);
  w.key("cellFill");
  if (theme.cellFill) {
    write_color(w, *theme.cellFill);
  } else {
    w.value_null();
  }
  w.key("backgroundImage");
  if (theme.backgroundImage) {
    w.begin_object();
    w.key("file");
    w.value_string(theme.backgroundImage->file);
    w.key("fit");
    w.value_string(kImageFitNames[static_cast<std::size_t>(theme.backgroundImage->fit)]);
    w.key("dim");
    w.value_f32(theme.backgroundImage->dim);
    w.end_object();
  } else {
    w.value_null();
  }
  w.key("overlay");
  if (theme.overlay) {
    w.begin_object();
    w.key("file");
    w.value_string(theme.overlay->file);
    w.key("placement");
    w.value_string(kOverlayPlacementNames[static_cast<std::size_t>(theme.overlay->placement)]);
    w.key("opacity");
    w.value_f32(theme.overlay->opacity);
    w.end_object();
  } else {
    w.value_null();
  }
  w.end_object();
}

}  // namespace brelvano::core
