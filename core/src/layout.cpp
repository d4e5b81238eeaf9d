/*
 * Computes where each source of a session and the badge go on the canvas. layout_frame first
 * scales the settings to the canvas and yields the padded inner area, the badge box and the
 * obstacle around it. compute_layout_into then shows a boosted source alone or hands over to the
 * arrangement for the session's layout kind, which mostly cuts cells and fits each source into its
 * cell by aspect ratio. badge_rect repeats the strip height calculation of follow_active, so the
 * two must be changed together.
 */
#include "brelvano/core/layout.hpp"

#include <array>
#include <cmath>
#include <span>

namespace brelvano::core {
namespace {

// The session's sources as the arranging functions see them. A session holds
// at most six; the inline room keeps planning free of allocation.
class AspectList {
 public:
  // view_ points into this object's own inline_ or into heap_. A copy would still view the first
  // object's inline storage, so the list is passed by reference.
  explicit AspectList(const Session& session) {
    const std::size_t n = session.sources.size();
    SourceAspect* out = inline_.data();
    if (n > inline_.size()) {
      heap_.resize(n);
      out = heap_.data();
    }
    for (std::size_t i = 0; i < n; ++i) {
      out[i] = {session.sources[i].id, source_aspect(session.sources[i])};
    }
    view_ = {out, n};
  }
  std::span<const SourceAspect> all() const noexcept { return view_; }
  const SourceAspect& operator[](std::size_t i) const noexcept { return view_[i]; }
  std::size_t size() const noexcept { return view_.size(); }

 private:
  std::array<SourceAspect, 16> inline_{};
  std::vector<SourceAspect> heap_;
  std::span<const SourceAspect> view_;
};

// Returns the list's size when the id is not found, so callers check with present before they
// index.
std::size_t index_of(std::span<const SourceAspect> sources, std::uint32_t id) noexcept {
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (sources[i].id == id) {
      return i;
    }
  }
  return sources.size();
}

bool present(std::span<const SourceAspect> sources, std::optional<std::uint32_t> id) noexcept {
  return id && index_of(sources, *id) < sources.size();
}

// An inner area worth planning in: finite and more than a pixel either way.
// Infinite frame insets (a theme value of 1e39 reads as inf) would otherwise
// give an infinite area and NaN cells.
bool plannable(const Rect& inner) noexcept {
  return is_finite(inner) && inner.w > 1.0f && inner.h > 1.0f;
}

// The badge is 340 by 54 pixels on a canvas 1080 high, where the scale is 1; at a height of 540 it
// is 170 by 27.
float badge_width(float scale) noexcept { return 340.0f * scale; }
float badge_height(float scale) noexcept { return 54.0f * scale; }

// The strip of the two focusFilmstrip candidates: the main cell and k cells
// beside or below it.
struct Filmstrip {
  Rect main;
  float x, y;        // the first strip cell
  float w, h;        // each strip cell
  float dx, dy;      // from one strip cell to the next
};

Rect strip_cell(const Filmstrip& f, std::size_t j) noexcept {
  const float step = static_cast<float>(j);
  return {f.x + step * f.dx, f.y + step * f.dy, f.w, f.h};
}

// Takes one gap off the height and splits the rest 80 to 20 between main cell and strip. An inner
// area of 1000 by 510 with a gap of 10 and k = 3 gives a main cell of 1000 by 400 and, from y =
// 410, three cells about 326.7 by 100. k must be at least 1, as it is a divisor.
Filmstrip bottom_strip(const Rect& inner, float p, std::size_t k) noexcept {
  const auto [ix, iy, iw, ih] = inner;
  const float hp = std::fmax(ih - p, 0.0f);
  const float fk = static_cast<float>(k);
  const float cw = std::fmax(iw - (fk - 1.0f) * p, 0.0f) / fk;
  return {{ix, iy, iw, 0.8f * hp}, ix, iy + 0.8f * hp + p, cw, (1.0f - 0.8f) * hp, cw + p, 0.0f};
}

// The same split with the axes swapped: the main cell takes 80% of the width and the k cells share
// the height.
Filmstrip side_strip(const Rect& inner, float p, std::size_t k) noexcept {
  const auto [ix, iy, iw, ih] = inner;
  const float wp = std::fmax(iw - p, 0.0f);
  const float fk = static_cast<float>(k);
  const float ch = std::fmax(ih - (fk - 1.0f) * p, 0.0f) / fk;
  return {{ix, iy, 0.8f * wp, ih}, ix + 0.8f * wp + p, iy, (1.0f - 0.8f) * wp, ch, 0.0f, ch + p};
}

// 8 × the main source's fitted area plus the others', main first and the
// others in session order (the order score_candidate is given).
float filmstrip_score(const LayoutArea& area, const AspectList& s, std::size_t main,
                      const Filmstrip& f) noexcept {
  float score = 8.0f * rect_area(fit_into_cell(area, s[main].id, f.main, s[main].aspect).rect);
  std::size_t j = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i != main) {
      // j counts strip cells and skips the main source. focus_filmstrip numbers them in the same
      // way, so the arrangement scored here is the one it places.
      score += rect_area(fit_into_cell(area, s[i].id, strip_cell(f, j++), s[i].aspect).rect);
    }
  }
  return score;
}

void focus_filmstrip(const Session& session, const AspectList& s, const LayoutArea& area,
                     std::vector<Placement>& out) {
  // A focus that is unset or names a source no longer in the session falls back to the first
  // source.
  const std::size_t main =
      present(s.all(), session.focus) ? index_of(s.all(), *session.focus) : 0;
  // Must return before the strips are computed, because k would be 0 and they divide by it.
  if (s.size() == 1) {
    out.push_back(fit_into_cell(area, s[main].id, area.inner, s[main].aspect));
    return;
  }
  const std::size_t k = s.size() - 1;
  const Filmstrip bottom = bottom_strip(area.inner, area.gap, k);
  const Filmstrip side = side_strip(area.inner, area.gap, k);
  const float bottom_score = filmstrip_score(area, s, main, bottom);
  const float side_score = filmstrip_score(area, s, main, side);
  // The side strip has to win by more than 5%, so ties and near ties go to the bottom strip. With
  // a bottom score of 100, a side score of 104 still picks the bottom and 106 picks the side.
  const Filmstrip& chosen = side_score > 1.05f * bottom_score ? side : bottom;

  // Back into session order.
  std::size_t j = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const Rect cell = i == main ? chosen.main : strip_cell(chosen, j++);
    out.push_back(fit_into_cell(area, s[i].id, cell, s[i].aspect));
  }
}

void follow_active(const Session& session, const AspectList& s, const LayoutFrame& frame,
                   std::vector<Placement>& out) {
  const auto [ix, iy, iw, ih] = frame.inner;
  const float p = frame.padding;
  // The active source is the main one, then the focused one, then the first. The list must not be
  // empty, or k below would wrap; compute_layout_into returns early in that case.
  std::size_t main = 0;
  if (present(s.all(), session.activeSource)) {
    main = index_of(s.all(), *session.activeSource);
  } else if (present(s.all(), session.focus)) {
    main = index_of(s.all(), *session.focus);
  }
  const std::size_t k = s.size() - 1;
  // The badge sits in the strip, outside the main cell: fit without obstacle.
  const LayoutArea open{frame.inner, p, std::nullopt};

  const float bw = badge_width(frame.scale);
  const float bh = badge_height(frame.scale);
  const bool badge_in_strip = frame.badgeBox.has_value();
  // With the badge on, even a single source leaves room for the strip, because the badge is drawn
  // there.
  if (!badge_in_strip && k == 0) {
    out.push_back(fit_into_cell(open, s[main].id, frame.inner, s[main].aspect));
    return;
  }
  const float floor = badge_in_strip ? bh : 0.0f;
  // The strip takes 14% of the inner height, but at least the badge height and at most half. With
  // a badge height of 54, an inner height of 1000 gives 140, 300 gives 54 and 80 gives 40.
  const float t = std::fmin(std::fmax(floor, 0.14f * ih), 0.5f * ih);
  // In this layout the badge sits at the left of the strip whatever corner is set, so the tiles
  // get the width that remains to its right.
  const float x0 = badge_in_strip ? ix + std::fmin(bw, iw) + p : ix;
  const float sw = std::fmax(ix + iw - x0, 0.0f);
  const Rect main_cell{ix, iy + t + p, iw, std::fmax(ih - t - p, 0.0f)};
  out.push_back(fit_into_cell(open, s[main].id, main_cell, s[main].aspect));
  if (k == 0) {
    return;
  }

  float sum = 0.0f;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i != main) {
      sum += clamp_aspect(s[i].aspect);
    }
  }
  const float gaps = (static_cast<float>(k) - 1.0f) * p;
  // Tiles share one height and are as wide as their aspect times that height, so the row fits if
  // sum * th + gaps is at most sw. Two tiles of aspect 1.5 with a width of 310 and a gap of 10
  // allow 300 / 3 = 100, so a strip 140 high gets tiles of 150 by 100.
  const float th = std::fmin(t, std::fmax((sw - gaps) / sum, 0.0f));
  const float rw = sum * th + gaps;
  // The row is aligned to the right. When the gaps alone are wider than the space, fmax keeps it
  // from starting over the badge.
  float x = std::fmax(x0 + sw - rw, x0);
  const float y = iy + (t - th) / 2.0f;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i == main) {
      continue;
    }
    const float a = clamp_aspect(s[i].aspect);
    const Rect tile{x, y, a * th, th};
    // The tile already has the source's clamped aspect, so it serves as both rectangles without
    // fitting. The main source was pushed first, so this output is not in session order.
    out.push_back({tile, tile, s[i].id});
    x += a * th + p;
  }
}

// The first entry for a source wins. The pointer refers into session.freeform and is null when the
// source has no entry.
const FreeformPlacement* freeform_entry(const Session& session, std::uint32_t id) noexcept {
  for (const FreeformPlacement& f : session.freeform) {
    if (f.source == id) {
      return &f;
    }
  }
  return nullptr;
}

void freeform(const Session& session, const AspectList& s, const LayoutFrame& frame,
              const LayoutArea& area, std::vector<Placement>& out) {
  const std::size_t first = out.size();
  // Every source is first placed by the grid, and those with a freeform entry are then
  // overwritten. The loop pairs out[first + i] with s[i], so it depends on the grid writing its
  // placements in session order.
  plan_grid_into(s.all(), area, out);
  const auto [ax, ay, aw, ah] = frame.area;
  const auto [ix, iy, iw, ih] = frame.inner;
  for (std::size_t i = 0; first + i < out.size() && i < s.size(); ++i) {
    Placement& placement = out[first + i];
    const FreeformPlacement* entry = freeform_entry(session, placement.id);
    if (entry == nullptr) {
      continue;
    }
    const Rect r = normalize_freeform_rect(entry->rect);
    // The stored rectangle is in fractions of the frame area before padding, and the result is
    // clipped to the inner area. With an area 1000 wide starting at 0 and a padding of 10, x = 0
    // and w = 0.5 span 0 to 500 and become 10 to 500.
    const float cx = ax + r.x * aw;
    const float cy = ay + r.y * ah;
    const float fx = cx + r.w * aw;
    const float fy = cy + r.h * ah;
    const float x0 = std::fmax(cx, ix);
    const float y0 = std::fmax(cy, iy);
    const float x1 = std::fmin(fx, ix + iw);
    const float y1 = std::fmin(fy, iy + ih);
    // A rectangle wholly outside the inner area gets a size of zero here instead of a negative
    // one.
    const Rect cell{x0, y0, std::fmax(x1 - x0, 0.0f), std::fmax(y1 - y0, 0.0f)};
    placement = fit_into_cell(area, placement.id, cell, s[i].aspect);
  }
}

}  // namespace

LayoutSettings layout_settings(const Settings& settings) noexcept {
  return {settings.padding, settings.badgeEnabled, settings.badgePosition,
          settings.canvasTheme.frameInsets};
}

float source_aspect(const SessionSource& source) noexcept {
  if (!source.frameSize) {
    return kDefaultAspect;
  }
  const auto [width, height] = *source.frameSize;
  // A frame size with a zero side counts as square, which avoids a division by zero or an aspect
  // of zero.
  if (width == 0 || height == 0) {
    return 1.0f;
  }
  return static_cast<float>(width) / static_cast<float>(height);
}

LayoutFrame layout_frame(std::uint32_t canvas_width, std::uint32_t canvas_height,
                         const LayoutSettings& settings) noexcept {
  const float w = static_cast<float>(canvas_width);
  const float h = static_cast<float>(canvas_height);
  LayoutFrame f;
  // The scale depends on the height alone, so a wider canvas does not enlarge the padding, insets
  // or badge.
  f.scale = h / 1080.0f;
  const float s = f.scale;
  f.padding = std::fmax(static_cast<float>(settings.padding) * s, 0.0f);
  const float p = f.padding;

  const Insets& in = settings.frameInsets;
  // Insets larger than the canvas leave a size of zero rather than a negative one, and
  // compute_layout_into then places nothing.
  f.area = {in.left * s, in.top * s, std::fmax(w - (in.left + in.right) * s, 0.0f),
            std::fmax(h - (in.top + in.bottom) * s, 0.0f)};
  f.inner = {f.area.x + p, f.area.y + p, std::fmax(f.area.w - 2.0f * p, 0.0f),
             std::fmax(f.area.h - 2.0f * p, 0.0f)};

  const float m = 16.0f * s;
  const float bw = badge_width(s);
  const float bh = badge_height(s);
  if (settings.badgeEnabled && bw > 0.0f && bh > 0.0f) {
    const BadgePosition corner = settings.badgePosition;
    const bool right = corner == BadgePosition::TopRight || corner == BadgePosition::BottomRight;
    const bool bottom =
        corner == BadgePosition::BottomLeft || corner == BadgePosition::BottomRight;
    // The badge is anchored to the canvas corners, not to the frame area, so insets do not move
    // it. At 1920 by 1080 the bottom right corner gives x = 1564 and y = 1010. The obstacle is
    // this box grown by the padding on each side.
    const Rect box{right ? w - bw - m : m, bottom ? h - bh - m : m, bw, bh};
    f.badgeBox = box;
    f.obstacle = Rect{box.x - p, box.y - p, box.w + 2.0f * p, box.h + 2.0f * p};
  }
  return f;
}

void compute_layout_into(const Session& session, const LayoutSettings& settings,
                         std::vector<Placement>& out) {
  // Earlier content is dropped, and out stays empty if there are no sources or the inner area is
  // too small.
  out.clear();
  const AspectList s(session);
  const LayoutFrame frame = layout_frame(session.canvasWidth, session.canvasHeight, settings);
  if (s.size() == 0) {
    return;
  }
  if (!plannable(frame.inner)) {
    return;
  }
  const LayoutArea area{frame.inner, frame.padding, frame.obstacle};

  // Boost takes precedence over the layout kind, but only while the boosted source is in the
  // session; otherwise the normal arrangement applies.
  if (present(s.all(), session.boost)) {
    const SourceAspect& boosted = s[index_of(s.all(), *session.boost)];
    out.push_back(fit_into_cell(area, boosted.id, frame.inner, boosted.aspect));
    return;
  }
  switch (session.layout) {
    case LayoutKind::AutoGrid:
      plan_grid_into(s.all(), area, out);
      return;
    case LayoutKind::FocusFilmstrip:
      focus_filmstrip(session, s, area, out);
      return;
    case LayoutKind::FollowActive:
      follow_active(session, s, frame, out);
      return;
    case LayoutKind::Freeform:
      freeform(session, s, frame, area, out);
      return;
  }
  // Reached only when the layout holds a value outside the listed kinds, which then falls back to
  // the grid.
  plan_grid_into(s.all(), area, out);
}

std::vector<Placement> compute_layout(const Session& session, const LayoutSettings& settings) {
  std::vector<Placement> out;
  out.reserve(session.sources.size());
  compute_layout_into(session, settings, out);
  return out;
}

std::vector<Placement> compute_layout(const Session& session, const Settings& settings) {
  return compute_layout(session, layout_settings(settings));
}

std::optional<Rect> badge_rect(const Session& session, const Settings& settings) noexcept {
  return badge_rect(session, layout_settings(settings));
}

HoldingScene layout_with_badge(const Session& session, const Settings& settings, double time) {
  HoldingScene scene;
  scene.theme = settings.canvasTheme;
  if (scene.theme.titleBar) {
    // Changes the scene's own copy of the theme, so the settings keep their live indicator.
    scene.theme.titleBar->liveIndicator = false;
  }
  scene.width = session.canvasWidth;
  scene.height = session.canvasHeight;
  scene.time = time;
  scene.scale = static_cast<float>(session.canvasHeight) / 1080.0f;
  if (const std::optional<Rect> badge = badge_rect(session, settings)) {
    scene.badge = SceneBadge{*badge, settings.badgePosition};
  }
  scene.holding = true;
  scene.instant = true;
  switch (session.status) {
    case SessionStatus::Idle:
      break;
    case SessionStatus::Live:
      // Only a base: the render loop sets the card itself while live.
      scene.card = HoldingCard::Paused;
      break;
    case SessionStatus::Paused:
      // A pause before anything was shared shows the same card as a draft.
      scene.card = session.hasShared ? HoldingCard::Paused : HoldingCard::StartingSoon;
      break;
    case SessionStatus::Draft:
      scene.card = HoldingCard::StartingSoon;
      break;
  }
  return scene;
}

std::optional<Rect> badge_rect(const Session& session, const LayoutSettings& settings) noexcept {
  const LayoutFrame frame = layout_frame(session.canvasWidth, session.canvasHeight, settings);
  if (!frame.badgeBox) {
    return std::nullopt;
  }
  const bool boosted = session.boost && has_session_source(session, *session.boost);
  // These are cases in which follow_active does not run, so the badge stays in its canvas corner.
  if (session.layout != LayoutKind::FollowActive || session.sources.empty() || boosted) {
    return frame.badgeBox;
  }
  if (!plannable(frame.inner)) {
    return frame.badgeBox;
  }
  const auto [ix, iy, iw, ih] = frame.inner;
  const float bw = frame.badgeBox->w;
  const float bh = frame.badgeBox->h;
  // The same formula as in follow_active with the badge present. With an inner height of 1000 and
  // a badge height of 54 the strip is 140 high and the badge starts 43 below its top; with an
  // inner height of 80 both shrink to 40.
  const float t = std::fmin(std::fmax(bh, 0.14f * ih), 0.5f * ih);
  return Rect{ix, iy + (t - std::fmin(bh, t)) / 2.0f, std::fmin(bw, iw), std::fmin(bh, t)};
}

}  // namespace brelvano::core
