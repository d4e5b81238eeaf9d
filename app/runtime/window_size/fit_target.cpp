/*
 * Works out a size with the wanted proportions, then centres it on the window through
 * place_around. A size is shrunk to the visible frame, raised to at least 240 × 160 and shrunk
 * again, so the screen wins over the minimum. Each step scales both sides alike, which keeps the
 * aspect.
 */
#include "runtime/window_size/fit_target.hpp"

#include <cmath>

#include "brelvano/platform/window_resize.hpp"

namespace brelvano::app {

namespace {

// fmin/fmax: a NaN operand yields the other one, so a degenerate screen never poisons the size.
float clamp_aspect(float a) { return std::fmin(20.0f, std::fmax(0.05f, a)); }

float ratio_at(float cw, float ch, const core::Rect& frame, float scale) {
  const float pw = frame.w * scale;
  const float ph = frame.h * scale;
  // Zero stands for no usable ratio, NaN included. A 1600 × 900 cell and an 800 × 450 frame at
  // scale 2 give 1.
  if (!(pw > 0.0f) || !(ph > 0.0f)) return 0.0f;
  return std::fmin(cw / pw, ch / ph);
}

core::Rect place_around(const core::Rect& visible, const core::Rect& around, float w, float h) {
  return platform::place_frame_on_screen(visible, around.x + around.w * 0.5f, around.y + around.h * 0.5f, w, h);
}

}  // namespace

FitTarget compute_resize_target(WindowSizeAction action, const core::Rect& c, const platform::ScreenFrame& screen,
                                float cw, float ch) {
  const core::Rect& v = screen.visible_frame;
  const float s = screen.scale;
  FitTarget out;
  if (action == WindowSizeAction::Sharpest) {
    const float sp = std::isfinite(s) && s > 0.0f ? s : 1.0f;
    // The 1:1 size in window units: a 1920 × 1080 cell at scale 2 wants 960 × 540. A visible frame
    // 800 wide cuts that to 800 × 450, so reaches_one_to_one is false and the ratio is 1.2.
    const float ow = std::fmax(cw, 1.0f) / sp;
    const float oh = std::fmax(ch, 1.0f) / sp;
    const float k = std::fmin(std::fmin(v.w / ow, v.h / oh), 1.0f);
    const float m = std::fmax(std::fmax(240.0f / (ow * k), 160.0f / (oh * k)), 1.0f);
    const float n = std::fmin(std::fmin(v.w / (ow * k * m), v.h / (oh * k * m)), 1.0f);
    out.frame = place_around(v, c, ow * k * m * n, oh * k * m * n);
    out.reaches_one_to_one = std::fabs(out.frame.w - ow) <= 1.0f && std::fabs(out.frame.h - oh) <= 1.0f;
    out.pixel_ratio = ratio_at(cw, ch, out.frame, s);
    return out;
  }
  if (action == WindowSizeAction::Restore) {
    out.frame = c;
    return out;
  }
  const float a = clamp_aspect(cw / std::fmax(ch, 1.0f));
  // Keeps the window's area while changing its shape: 800 × 450 for a square cell becomes 600 ×
  // 600. The floor is the area of 240 × 160.
  const float area = std::fmax(c.w * c.h, 38400.0f);
  const float w = std::sqrt(a * area);
  const float h = std::sqrt(area / a);
  const float u = std::fmin(std::fmin(v.w / w, v.h / h), 1.0f);
  const float g = std::fmax(std::fmax(240.0f / (w * u), 160.0f / (h * u)), 1.0f);
  const float w2 = w * u * g;
  const float h2 = h * u * g;
  // A 240 × 160 window with aspect 0.05 starts near 44 × 876 and the minimum width raises it to
  // 240 × 4800; on a 1440 × 900 visible frame this step brings it to 45 × 900.
  const float k = std::fmin(std::fmin(v.w / w2, v.h / h2), 1.0f);
  out.frame = place_around(v, c, w2 * k, h2 * k);
  out.pixel_ratio = ratio_at(cw, ch, out.frame, s);
  return out;
}

core::Rect limited_window_retry(const core::Rect& t, const core::Rect& a, const core::Rect& v) {
  const float aspect = clamp_aspect(t.w / t.h);
  const float r = a.w / a.h;
  const bool larger = a.w > t.w + 1.0f || a.h > t.h + 1.0f;
  float w = 0.0f;
  float h = 0.0f;
  // Keeps the side the application held and derives the other. Asked for 800 × 600, a window that
  // took 1000 × 600 gets 1000 × 750 next, and one that took 700 × 600 gets 700 × 525. If it took
  // 800 × 500, the height is kept and the width becomes about 667.
  if (larger == (r > aspect)) {
    w = a.w;
    h = a.w / aspect;
  } else {
    w = aspect * a.h;
    h = a.h;
  }
  const float shrink = std::fmin(std::fmin(v.w / w, v.h / h), 1.0f);
  return place_around(v, a, w * shrink, h * shrink);
}

}  // namespace brelvano::app
