#include "brelvano/platform/highlight_layout.hpp"

#include <cmath>

#include "brelvano/platform/display.hpp"

namespace brelvano::platform {
namespace {

constexpr float kSlack = 0.5f;
// Clicks and the title sit left of this much of a title bar: the manager's own buttons
// and menu are at the ends.
constexpr float kTitleBarInset = 84.0f;

struct Screen {
  core::Rect s;
  float clampx(float v, float width) const { return std::fmax(std::fmin(v, s.x + s.w - width), s.x); }
};

Screen screen_of(const core::Rect& w, std::span<const core::Rect> screens) {
  if (auto found = screen_for_rect(w, screens)) return Screen{*found};
  return Screen{core::Rect{w.x - 10000.0f, w.y - 10000.0f, w.w + 20000.0f, w.h + 20000.0f}};
}

float highlight_linear(std::uint8_t channel) {
  const double c = channel / 255.0;
  return static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}

}  // namespace

core::Rect outline_frame(const core::Rect& w) {
  return core::Rect{w.x - kOutlineWidth, w.y - kOutlineWidth, w.w + 2 * kOutlineWidth, w.h + 2 * kOutlineWidth};
}

bool rect_fits(const core::Rect& r, std::span<const core::Rect> screens) {
  for (const auto& s : screens) {
    if (r.x >= s.x - kSlack && r.y >= s.y - kSlack && r.x + r.w <= s.x + s.w + kSlack &&
        r.y + r.h <= s.y + s.h + kSlack) {
      return true;
    }
  }
  return false;
}

PanelPlacement place_tab(const core::Rect& w, PanelSize t, std::span<const core::Rect> screens, float title_bar) {
  const core::Rect o = outline_frame(w);
  const Screen sc = screen_of(w, screens);
  const core::Rect& s = sc.s;
  auto at = [&](float x, float y) { return core::Rect{x, y, t.w, t.h}; };

  const core::Rect above = at(sc.clampx(o.x, t.w), o.y - t.h);
  if (screens.empty() || rect_fits(above, screens)) {
    CornerSet corners;
    // Aligned with the outline's left edge, the corner that touches it is square.
    if (std::fabs(above.x - o.x) < 0.5f) corners.bottom_left = false;
    return {0, above, corners};
  }
  const core::Rect left = at(o.x - t.w, std::fmax(o.y, s.y));
  if (rect_fits(left, screens)) return {1, left, CornerSet{true, false, true, true}};
  const core::Rect right = at(o.x + o.w, std::fmax(o.y, s.y));
  if (rect_fits(right, screens)) return {2, right, CornerSet{false, true, true, true}};
  // The manager's title bar lies above the client area, inside the frame. A bar a little
  // lower than the tab still takes it: the tab then reaches over the frame's top by at most
  // the outline's width (openbox's bar of a maximised window is 19 px), never into the client.
  const float bar_x = std::fmax(w.x + kTitleBarInset, s.x);
  if (title_bar > 0.0f && title_bar + kOutlineWidth >= t.h && std::fmin(w.x + w.w - 8.0f, s.x + s.w) >= bar_x + t.w) {
    const float centred = w.y - title_bar + std::round((title_bar - t.h) / 2.0f);
    return {3, at(bar_x, std::fmin(centred, w.y - t.h)), kAllRound};
  }
  const float inside_y = std::round(std::fmax(std::fmin(std::fmax(w.y, s.y) + 56.0f, s.y + s.h - t.h), s.y));
  return {4, at(sc.clampx(w.x + 8.0f, t.w), inside_y), kAllRound};
}

PanelPlacement place_toolbar(const core::Rect& w, PanelSize b, std::span<const core::Rect> screens) {
  const core::Rect o = outline_frame(w);
  const Screen sc = screen_of(w, screens);
  const core::Rect& s = sc.s;
  const core::Rect below{sc.clampx(o.x, b.w), o.y + o.h, b.w, b.h};
  if (screens.empty() || rect_fits(below, screens)) return {0, below, CornerSet{false, true, true, true}};
  if (o.w >= 260.0f + b.w) {
    const core::Rect above{o.x + o.w - b.w, o.y - b.h, b.w, b.h};
    if (rect_fits(above, screens)) return {1, above, CornerSet{true, true, true, false}};
  }
  const float x = sc.clampx(w.x + 8.0f, b.w);
  const float y = std::fmax(std::fmin(std::fmax(std::round(std::fmin(w.y + w.h, s.y + s.h) - b.h - 8.0f),
                                                std::fmax(w.y, s.y) + 80.0f),
                                      s.y + s.h - b.h),
                            s.y);
  return {2, core::Rect{x, y, b.w, b.h}, kAllRound};
}

core::Rgba label_color(core::Rgba state) {
  const float l = 0.2126f * highlight_linear(state.r) + 0.7152f * highlight_linear(state.g) + 0.0722f * highlight_linear(state.b);
  return l > 0.45f ? core::Rgba{20, 21, 24, 255} : core::Rgba{255, 255, 255, 255};
}

}  // namespace brelvano::platform
