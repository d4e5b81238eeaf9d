/*
 * Prepares preview input for drawing: it turns a placement into a pixel-aligned, clipped view and
 * strips unusable values from the overlay chrome. A placement that cannot be drawn gives no
 * geometry at all, whereas bad chrome loses only the affected parts.
 */
#include "brelvano/core/preview_geometry.hpp"

#include <algorithm>
#include <cmath>

#include "brelvano/core/numeric.hpp"
#include "brelvano/core/text.hpp"

namespace brelvano::core {
namespace {

// A side of the drawable: at least 2 device pixels, finite and within what a
// texture can hold. Written as negated comparisons so that NaN fails them.
bool usable_side(float pixels) noexcept {
  return pixels >= 2.0f && pixels <= static_cast<float>(kMaxPreviewPixels);
}

template <typename T>
void cut(std::vector<T>& list, std::size_t n) {
  if (list.size() > n) {
    list.resize(n);
  }
}

}  // namespace

std::optional<PreviewViewGeometry> preview_view_geometry(const PreviewPlacement& placement) noexcept {
  const float dpr = placement.dpr;
  // The negated test on dpr also guards the divisions below against zero.
  if (!placement.visible || !std::isfinite(dpr) || !(dpr > 0.0f) || !is_finite(placement.rect) ||
      (placement.clip && !is_finite(*placement.clip))) {
    return std::nullopt;
  }
  const Rect& rect = placement.rect;
  float left = rect.x;
  float top = rect.y;
  float right = rect.x + rect.w;
  float bottom = rect.y + rect.h;
  // Intersects the rectangle with the clip; disjoint ones end with left >= right or top >= bottom
  // and are refused below.
  if (const auto& clip = placement.clip) {
    left = std::fmax(rect.x, clip->x);
    top = std::fmax(rect.y, clip->y);
    right = std::fmin(rect.x + rect.w, clip->x + clip->w);
    bottom = std::fmin(rect.y + rect.h, clip->y + clip->h);
  }
  if (!(left < right) || !(top < bottom)) {
    return std::nullopt;
  }

  // Edges are rounded, not sizes, so views that share an edge also share the pixel edge. At dpr
  // 1.5, edges 10 and 21 become 15 and 32, a width of 17.
  const float pixel_left = std::round(left * dpr);
  const float pixel_top = std::round(top * dpr);
  const float pixel_right = std::round(right * dpr);
  const float pixel_bottom = std::round(bottom * dpr);
  const float pixel_width = pixel_right - pixel_left;
  const float pixel_height = pixel_bottom - pixel_top;
  // An edge that overflows to infinity gives an infinite or NaN size here.
  if (!usable_side(pixel_width) || !usable_side(pixel_height)) {
    return std::nullopt;
  }

  PreviewViewGeometry g;
  if (placement.viewportHeight && std::isfinite(*placement.viewportHeight)) {
    g.viewportHeight = placement.viewportHeight;
  }
  // Divided back from the rounded pixels, so the logical frame matches the pixel frame.
  g.x = pixel_left / dpr;
  g.y = pixel_top / dpr;
  g.w = pixel_width / dpr;
  g.h = pixel_height / dpr;
  // The position has no range check above, so it is saturated instead of overflowing the integer.
  g.pixelX = saturating_cast<std::int32_t>(pixel_left);
  g.pixelY = saturating_cast<std::int32_t>(pixel_top);
  g.pixelWidth = saturating_cast<std::uint32_t>(pixel_width);
  g.pixelHeight = saturating_cast<std::uint32_t>(pixel_height);
  // Places the unclipped content relative to the view's pixel origin. If the clip cuts 10 units
  // off the left at dpr 2, contentX is -20.
  g.contentX = rect.x * dpr - pixel_left;
  g.contentY = rect.y * dpr - pixel_top;
  g.contentWidth = rect.w * dpr;
  g.contentHeight = rect.h * dpr;
  g.dpr = dpr;
  return g;
}

PreviewChrome sanitize_preview_chrome(PreviewChrome chrome) {
  if (chrome.freeform) {
    FreeformChrome& f = *chrome.freeform;
    // Cutting comes before filtering, so entries dropped as non-finite still count towards the
    // limit.
    cut(f.cells, kMaxChromeCells);
    cut(f.guidesX, kMaxChromeGuides);
    cut(f.guidesY, kMaxChromeGuides);
    std::erase_if(f.cells, [](const FreeformCell& c) { return !is_finite(c.rect); });
    std::erase_if(f.guidesX, [](float v) { return !std::isfinite(v); });
    std::erase_if(f.guidesY, [](float v) { return !std::isfinite(v); });
  }
  if (chrome.regionDraft && !is_finite(chrome.regionDraft->rect)) {
    chrome.regionDraft.reset();
  }
  if (chrome.rubberBand && !is_finite(chrome.rubberBand->rect)) {
    chrome.rubberBand.reset();
  }
  // Only the ghost is dropped; the rest of the arrange state stays.
  if (chrome.arrange && chrome.arrange->ghost && !is_finite(*chrome.arrange->ghost)) {
    chrome.arrange->ghost.reset();
  }
  if (chrome.pen && !(std::isfinite(chrome.pen->x) && std::isfinite(chrome.pen->y))) {
    chrome.pen.reset();
  }
  if (chrome.hint) {
    chrome.hint->resize(cut_to_scalars(*chrome.hint, kMaxHintScalars).size());
    // Tested after the cut, so a hint whose visible text lies beyond the limit is dropped too.
    if (is_blank(*chrome.hint)) {
      chrome.hint.reset();
    }
  }
  return chrome;
}

}  // namespace brelvano::core
