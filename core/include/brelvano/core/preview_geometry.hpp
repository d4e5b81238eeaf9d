#pragma once

// Studio's native preview: where its view goes, snapped to device pixels, and
// the overlay marks the page asks for, made safe to draw.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brelvano/core/layout_types.hpp"

namespace brelvano::core {

// The largest drawable side the preview asks for. Every GL implementation this
// program runs on supports at least this size; anything larger is a page bug.
inline constexpr std::uint32_t kMaxPreviewPixels = 16384;

// Where the page's preview element is, in CSS pixels of the page.
struct PreviewPlacement {
  Rect rect;
  std::optional<Rect> clip;  // the visible part of the element
  float dpr = 1.0f;          // device pixels per CSS pixel
  bool visible = false;
  std::optional<float> viewportHeight;

  friend bool operator==(const PreviewPlacement&, const PreviewPlacement&) = default;
};

struct PreviewViewGeometry {
  std::optional<float> viewportHeight;
  // The view's frame in CSS pixels, its edges on whole device pixels.
  float x = 0.0f;
  float y = 0.0f;
  float w = 0.0f;
  float h = 0.0f;
  // The same frame in device pixels; the drawable has this size.
  std::int32_t pixelX = 0;
  std::int32_t pixelY = 0;
  std::uint32_t pixelWidth = 0;
  std::uint32_t pixelHeight = 0;
  // The whole element relative to the view, in device pixels (negative when clipped).
  float contentX = 0.0f;
  float contentY = 0.0f;
  float contentWidth = 0.0f;
  float contentHeight = 0.0f;
  float dpr = 1.0f;

  friend bool operator==(const PreviewViewGeometry&, const PreviewViewGeometry&) = default;
};

// None means the view is hidden: not visible, an unusable dpr or rectangle, no
// visible part, less than 2 device pixels either way, or a size that is not
// finite or larger than kMaxPreviewPixels.
std::optional<PreviewViewGeometry> preview_view_geometry(const PreviewPlacement& placement) noexcept;

// The overlay marks, as Studio sends them. Ids are source or blur-region ids.
struct RegionDraft {
  std::uint32_t region = 0;
  Rect rect;  // 0..1 of the source's fitted rectangle
  friend bool operator==(const RegionDraft&, const RegionDraft&) = default;
};

struct RubberBand {
  std::uint32_t source = 0;
  Rect rect;  // canvas pixels
  friend bool operator==(const RubberBand&, const RubberBand&) = default;
};

struct FreeformCell {
  std::uint32_t source = 0;
  Rect rect;  // canvas pixels
  friend bool operator==(const FreeformCell&, const FreeformCell&) = default;
};

struct FreeformChrome {
  std::vector<FreeformCell> cells;
  std::optional<std::uint32_t> active;
  std::vector<float> guidesX;
  std::vector<float> guidesY;
  bool grid = false;
  friend bool operator==(const FreeformChrome&, const FreeformChrome&) = default;
};

struct ReorderChrome {
  std::uint32_t source = 0;
  std::optional<std::uint32_t> before;
  friend bool operator==(const ReorderChrome&, const ReorderChrome&) = default;
};

struct ArrangeChrome {
  std::uint32_t source = 0;
  std::optional<std::uint32_t> target;
  std::optional<Rect> ghost;  // canvas pixels
  friend bool operator==(const ArrangeChrome&, const ArrangeChrome&) = default;
};

struct FrontButtonChrome {
  std::uint32_t source = 0;
  bool hot = false;
  bool focused = false;
  friend bool operator==(const FrontButtonChrome&, const FrontButtonChrome&) = default;
};

// The keyboard pen's point while the ink layer has focus, in canvas pixels; `drawing` while
// its stroke is open.
struct PenMarkerChrome {
  float x = 0.0f;
  float y = 0.0f;
  bool drawing = false;
  friend bool operator==(const PenMarkerChrome&, const PenMarkerChrome&) = default;
};

struct PreviewChrome {
  std::optional<std::uint32_t> hover;
  bool blurEdit = false;
  std::optional<std::uint32_t> hoverRegion;
  std::optional<RegionDraft> regionDraft;
  std::optional<RubberBand> rubberBand;
  std::optional<FreeformChrome> freeform;
  std::optional<ReorderChrome> reorder;
  std::optional<ArrangeChrome> arrange;
  std::optional<std::uint32_t> keyFocus;
  std::optional<PenMarkerChrome> pen;
  std::optional<FrontButtonChrome> front;
  std::optional<std::string> hint;
  bool light = false;
  friend bool operator==(const PreviewChrome&, const PreviewChrome&) = default;
};

inline constexpr std::size_t kMaxChromeCells = 6;
inline constexpr std::size_t kMaxChromeGuides = 8;
inline constexpr std::size_t kMaxHintScalars = 120;

// Keeps the first 6 freeform cells and 8 guides per axis, then drops those
// holding a non-finite number; drops a draft, rubber band, ghost or pen
// marker with a non-finite number; cuts the hint to 120 scalars and drops a
// blank one.
PreviewChrome sanitize_preview_chrome(PreviewChrome chrome);

}  // namespace brelvano::core
