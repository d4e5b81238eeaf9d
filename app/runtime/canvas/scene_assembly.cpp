/*
 * Turns the session, the settings and a time into the scene that the compositor draws, either the
 * full canvas or a holding picture. The layout transition lives in the session's locked view:
 * build_full_scene starts, retargets and samples it, then derives the display cache, the cells and
 * the ink from that one sample. Removed sources stay in the view until their exit has played, and
 * advance_departing_sources does that cleanup without building a scene. record_click stamps the
 * click time that build_full_scene later turns into a ring, and map_pointer yields the canvas
 * point it draws the pointer at. Two comparisons tell whether scenes differ.
 */
#include "scene_assembly.hpp"

#include <algorithm>
#include <cmath>

#include "brelvano/core/ink.hpp"
#include "brelvano/core/layout.hpp"
#include "brelvano/core/placements.hpp"
#include "brelvano/core/transition.hpp"

namespace brelvano::app {
namespace {

using compositor::CanvasCell;
using compositor::CanvasScene;

compositor::Rect to_px(const core::Rect& r) { return {r.x, r.y, r.w, r.h}; }

// Targets within a quarter pixel in all eight numbers count as the same.
bool same_target(const std::vector<core::Placement>& a, const std::vector<core::Placement>& b) {
  // Placements are compared index by index, so the same sources in another order count as a new
  // target. The size check also keeps b[i] in range.
  if (a.size() != b.size()) return false;
  const auto close = [](const core::Rect& p, const core::Rect& q) {
    return std::fabs(p.x - q.x) <= 0.25f && std::fabs(p.y - q.y) <= 0.25f &&
           std::fabs(p.w - q.w) <= 0.25f && std::fabs(p.h - q.h) <= 0.25f;
  };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].id != b[i].id || !close(a[i].cell, b[i].cell) || !close(a[i].rect, b[i].rect)) {
      return false;
    }
  }
  return true;
}

// Wraps a layout as if its animation were over: full opacity and nothing marked as removing.
std::vector<core::AnimatedPlacement> settled(const std::vector<core::Placement>& target) {
  std::vector<core::AnimatedPlacement> out;
  out.reserve(target.size());
  for (const auto& p : target) out.push_back({p.id, p.cell, p.rect, 1.0f, false});
  return out;
}

// Forgets removed sources that no longer have a placement. With only_departing, a placement that
// is staying does not count either, so an id that is placed again loses its old removed record.
void drop_departed(core::SessionView& view, const std::vector<core::AnimatedPlacement>& animated,
                   bool only_departing) {
  std::erase_if(view.removedSources, [&](const core::SessionSource& s) {
    return std::none_of(animated.begin(), animated.end(), [&](const core::AnimatedPlacement& a) {
      return a.id == s.id && (!only_departing || a.removing);
    });
  });
}

// Maps each related window from the source frame's coordinates into the fitted rect. With a frame
// at 100,100 of 800x600 and a fitted rect at 0,0 of 400x300, a 200x100 window at 300,250 lands at
// 100,75 with size 100x50.
std::vector<compositor::RelatedLayer> related_layers(const core::Session& session,
                                                     std::uint32_t source, const core::Rect& fitted,
                                                     const core::Rect& cell, float scale) {
  std::vector<compositor::RelatedLayer> out;
  const auto entry = session.relatedWindows.find(source);
  if (entry == session.relatedWindows.end()) return out;
  const core::Rect& frame = entry->second.sourceFrame;
  // Written as a negated comparison so that NaN is rejected along with zero and negative sizes
  // before the divisions below.
  if (!(frame.w > 0.0f) || !(frame.h > 0.0f)) return out;
  // Related windows may spill past their cell by 24 units at scale 1, but not past the canvas. A
  // cell wholly outside the canvas gives a clip of zero size, not a negative one.
  const float grow = 24.0f * scale;
  const float width = static_cast<float>(session.canvasWidth);
  const float height = static_cast<float>(session.canvasHeight);
  const float left = std::max(cell.x - grow, 0.0f);
  const float top = std::max(cell.y - grow, 0.0f);
  const float right = std::min(cell.x + cell.w + grow, width);
  const float bottom = std::min(cell.y + cell.h + grow, height);
  const compositor::Rect clip{left, top, std::max(right - left, 0.0f), std::max(bottom - top, 0.0f)};
  for (const auto& w : entry->second.windows) {
    const core::Rect& r = w.frame;
    out.push_back({compositor::TextureRef::of_source(compositor::SourceKey::related(source, w.window)),
                   w.window,
                   {fitted.x + (r.x - frame.x) / frame.w * fitted.w,
                    fitted.y + (r.y - frame.y) / frame.h * fitted.h, r.w / frame.w * fitted.w,
                    r.h / frame.h * fitted.h},
                   clip});
  }
  return out;
}

// A session source wins over a removed one with the same id. The result points into the session or
// the view, so it must not be kept across a change to either list.
const core::SessionSource* find_source(const core::Session& session, const core::SessionView& view,
                                       std::uint32_t id) {
  if (const auto* s = core::find_session_source(session, id)) return s;
  for (const auto& s : view.removedSources) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

// Converts strokes to canvas pixels, using the whole canvas or the source's animated rect as the
// area, so ink moves and fades in with its source. It reads scene.scale, which must be set first.
void add_ink(CanvasScene& scene, const core::Session& session,
             const std::vector<core::AnimatedPlacement>& animated, const core::Settings& settings,
             double t) {
  const double delay = core::sanitize_fade_delay(settings.fadeDelaySecs);
  const float width = static_cast<float>(session.canvasWidth);
  const float height = static_cast<float>(session.canvasHeight);
  for (const core::InkStroke& stroke : session.ink.strokes) {
    core::Rect area{0.0f, 0.0f, width, height};
    float alpha = 1.0f;
    if (!stroke.scope.is_canvas()) {
      const auto it = std::find_if(animated.begin(), animated.end(), [&](const auto& a) {
        return a.id == stroke.scope.source && !a.removing;
      });
      // Ink on a source that is leaving or has no placement is dropped at once and does not follow
      // the exit animation.
      if (it == animated.end()) continue;
      area = it->rect;
      alpha = it->opacity;
    }
    const bool laser = stroke.tool == core::InkTool::Laser;
    // An ended stroke fades over half a second, after the delay, or straight away for the laser,
    // which ignores persistent. With a delay of 2 s and an end at 10, time 12.25 gives age 0.25
    // and half the alpha, and at 12.5 the stroke is gone.
    if (stroke.endedAt && (laser || !stroke.persistent)) {
      const double age = t - *stroke.endedAt - (laser ? 0.0 : delay);
      if (age > 0.0) alpha *= static_cast<float>(std::clamp(1.0 - 2.0 * age, 0.0, 1.0));
    }
    // The empty check also guards the back() and size() - 1 uses below.
    if (!(alpha > 0.0f) || stroke.points.empty()) continue;
    std::size_t first = 0;
    if (laser) {
      // The tail is measured back from the newest point, not from the current time, so a resting
      // laser keeps its tail until the stroke ends and fades.
      const float from = stroke.points.back().t - core::kLaserTailSeconds;
      first = stroke.points.size() - 1;
      for (std::size_t i = 0; i < stroke.points.size(); ++i) {
        if (stroke.points[i].t >= from) {
          first = i;
          break;
        }
      }
    }
    compositor::InkEntry entry;
    entry.points.reserve(stroke.points.size() - first);
    for (std::size_t i = first; i < stroke.points.size(); ++i) {
      const auto& p = stroke.points[i];
      entry.points.push_back({area.x + p.x * area.w, area.y + p.y * area.h, p.pressure});
    }
    entry.stroke_id = stroke.id;
    entry.color = compositor::rgba_u32(core::ink_color_rgba(stroke.color));
    entry.width = stroke.width * scene.scale;
    entry.alpha = alpha;
    entry.tool = stroke.tool;
    scene.ink.push_back(std::move(entry));
  }
}

}  // namespace

// Cubic ease-out from 0 to 1. Halfway through the duration p is 0.5 and the result is 1 - 0.125 =
// 0.875. A start in the future, a duration that is not positive or a non-finite p counts as
// finished, so a bad clock value cannot freeze the layout midway.
float eased_transition_progress(const core::LayoutTransition& tr, double t) {
  if (tr.startedAt > t || !(tr.duration > 0.0f)) return 1.0f;
  float p = static_cast<float>(t - tr.startedAt) / tr.duration;
  if (!std::isfinite(p)) return 1.0f;
  p = std::clamp(p, 0.0f, 1.0f);
  const float q = 1.0f - p;
  return 1.0f - q * q * q;
}

void advance_departing_sources(core::Session& session, double t) {
  core::LockedSessionView view(session);
  const float e = eased_transition_progress(view->transition, t);
  const auto animated =
      core::interpolate_placements(view->transition.current, view->transition.target, e);
  // The target is not recomputed here, so a source removed just now can still be listed in it as
  // staying. Accepting any placement keeps its record until build_full_scene retargets and plays
  // its exit.
  drop_departed(*view, animated, /*only_departing=*/false);
}

// Detects the press edge: samples up, down, down, up record one click, at the first down.
// button_was_down must be the same variable from call to call. A missing sample clears it, so a
// button found down in the next sample counts as a new press.
void record_click(core::Session& session, const std::optional<PointerSample>& sample,
                  bool& button_was_down, double t) {
  if (!sample) {
    button_was_down = false;
    return;
  }
  if (sample->left_down && !button_was_down) session.lastClickAt = t;
  button_was_down = sample->left_down;
}

std::optional<std::pair<float, float>> map_pointer(const core::Session& session,
                                                   const core::Settings& settings,
                                                   const PointerSample& sample,
                                                   const PointerHitList& hits) {
  // Only the poll worker knows what covers a shared window; without its list
  // the pointer is in no source.
  const std::vector<PointerHitWindow>* list = hits.get();
  if (list == nullptr) return std::nullopt;
  const float px = sample.x;
  const float py = sample.y;
  // The first window containing the point decides, so a covering window must come before those it
  // covers. Right and bottom edges are exclusive, which gives a shared border to one window.
  const auto hit = std::find_if(list->begin(), list->end(), [&](const PointerHitWindow& w) {
    return w.rect.x <= px && px < w.rect.x + w.rect.w && w.rect.y <= py && py < w.rect.y + w.rect.h;
  });
  // If that first window is not owned, the search stops here and does not look at windows beneath
  // it.
  if (hit == list->end() || hit->owned != 1) return std::nullopt;
  const auto entry = session.relatedWindows.find(hit->source_id);
  if (entry == session.relatedWindows.end()) return std::nullopt;
  const core::Rect& frame = entry->second.sourceFrame;
  if (!(frame.w > 0.0f) || !(frame.h > 0.0f)) return std::nullopt;
  // Measured against the source's frame, not the window that was hit, because a related window can
  // be the hit. The fractions are not clamped, so a point over a related window outside the frame
  // maps outside the placement.
  const float nx = (px - frame.x) / frame.w;
  const float ny = (py - frame.y) / frame.h;
  for (const auto& p : core::session_placements(session, settings)) {
    if (p.id == hit->source_id) return std::pair{p.rect.x + nx * p.rect.w, p.rect.y + ny * p.rect.h};
  }
  return std::nullopt;
}

// Places a normalized region inside f. A region with x 0.75 and width -0.5 is swapped to
// 0.25..0.75, which in a frame at x 100 with width 200 becomes x 150 and width 100. Non-finite or
// too small regions give a zero-size rect at f's origin.
compositor::Rect blur_rect_in(const core::Rect& region, const core::Rect& f) {
  const compositor::Rect empty{f.x, f.y, 0.0f, 0.0f};
  if (!core::is_finite(region)) return empty;
  float x0 = region.x, x1 = region.x + region.w;
  float y0 = region.y, y1 = region.y + region.h;
  if (x1 < x0) std::swap(x0, x1);
  if (y1 < y0) std::swap(y0, y1);
  x0 = std::clamp(x0, 0.0f, 1.0f);
  x1 = std::clamp(x1, 0.0f, 1.0f);
  y0 = std::clamp(y0, 0.0f, 1.0f);
  y1 = std::clamp(y1, 0.0f, 1.0f);
  // Checked after clamping, so a region lying outside the frame has shrunk to nothing and is
  // caught here too.
  if (x1 - x0 < core::kMinBlurExtent || y1 - y0 < core::kMinBlurExtent) return empty;
  return {f.x + x0 * f.w, f.y + y0 * f.h, (x1 - x0) * f.w, (y1 - y0) * f.h};
}

CanvasScene build_full_scene(core::Session& session, const core::Settings& settings, double t,
                             const std::optional<std::pair<float, float>>& pointer) {
  CanvasScene scene;
  scene.theme = settings.canvasTheme;
  scene.width = session.canvasWidth;
  scene.height = session.canvasHeight;
  scene.scale = static_cast<float>(session.canvasHeight) / 1080.0f;
  scene.time = t;
  scene.card = compositor::HoldingCard::Paused;  // not drawn: the scene is not holding
  if (session.status != core::SessionStatus::Live && scene.theme.titleBar) {
    scene.theme.titleBar->liveIndicator = false;
  }
  const std::vector<core::Placement> target = core::compute_layout(session, settings);
  std::vector<core::AnimatedPlacement> animated;
  {
    core::LockedSessionView view(session);
    float e = 1.0f;
    if (!session.animateLayout) {
      animated = settled(target);
    } else {
      scene.instant = true;
      core::LayoutTransition& tr = view->transition;
      // The first layout, or a start time ahead of t, begins a transition that is already over:
      // the start is set back by the full duration, so the sources appear in place without moving.
      if (!tr.active || tr.startedAt > t) {
        tr.active = true;
        tr.target = target;
        tr.current = settled(target);
        tr.startedAt = t - static_cast<double>(tr.duration);
      } else if (!same_target(target, tr.target)) {
        const float now = eased_transition_progress(tr, t);
        tr.current = core::interpolate_placements(tr.current, tr.target, now);
        tr.target = target;
        tr.startedAt = t;
      }
      e = eased_transition_progress(tr, t);
      animated = core::interpolate_placements(tr.current, tr.target, e);
    }
    // Runs before the cells are built, because find_source returns pointers into this list.
    // Without animation no placement is removing, so the list empties at once.
    drop_departed(*view, animated, /*only_departing=*/true);
    // The cache exists only while a transition is moving, and leaves out departing sources.
    if (session.animateLayout && e < 1.0f) {
      core::DisplayCache cache;
      cache.target = view->transition.target;
      for (const auto& a : animated) {
        if (!a.removing) cache.shown.push_back({a.cell, a.rect, a.id});
      }
      view->displayCache = std::move(cache);
    } else {
      view->displayCache.reset();
    }
    for (const auto& a : animated) {
      const core::SessionSource* source = find_source(session, *view, a.id);
      if (source == nullptr) continue;
      CanvasCell cell;
      for (const auto& region : source->blurRegions) {
        // Regions that come out empty are still added, so blur_rects keeps the count and order of
        // the source's regions.
        cell.blur_rects.push_back({blur_rect_in(region.rectNormalized, a.rect), region.style});
      }
      cell.related = related_layers(session, a.id, a.rect, a.cell, scene.scale);
      // Any blur on a source also withholds its window title.
      if (settings.showWindowTitles && !source->wholeBlur && source->blurRegions.empty()) {
        cell.label = source->title;
      }
      cell.texture = compositor::TextureRef::of_source(compositor::SourceKey::own(a.id));
      cell.frame = to_px(a.rect);
      cell.cell = to_px(a.cell);
      cell.source_id = a.id;
      cell.corner_radius = scene.theme.cornerRadius * scene.scale;
      cell.opacity = a.opacity;
      cell.minimized = source->status.kind == core::SourceStatusKind::Minimized;
      cell.has_texture = source->frameSize.has_value();
      cell.whole_blur = source->wholeBlur;
      scene.cells.push_back(std::move(cell));
    }
  }
  add_ink(scene, session, animated, settings, t);
  if (settings.drawCursor && pointer) {
    compositor::PointerMark mark{pointer->first, pointer->second, scene.scale, std::nullopt};
    if (settings.clickHighlight && session.lastClickAt) {
      const double since = t - *session.lastClickAt;
      // Progress runs from 0 up to but not including 1. A click time later than t gives a negative
      // value and draws no ring.
      if (since >= 0.0 && since < kClickRingSeconds) {
        mark.click_progress = static_cast<float>(since / kClickRingSeconds);
      }
    }
    scene.pointer = mark;
  }
  if (const auto badge = core::badge_rect(session, settings)) {
    scene.badge = compositor::SceneBadge{to_px(*badge), settings.badgePosition};
  }
  return scene;
}

// Builds a scene without cells, ink or pointer from the layout's holding result. A card chosen
// there wins, and being in a call only fills in StartingSoon when there is none.
CanvasScene build_holding_scene(const core::Session& session, const core::Settings& settings,
                                double t, bool in_call) {
  const core::HoldingScene base = core::layout_with_badge(session, settings, t);
  CanvasScene scene;
  scene.theme = base.theme;
  scene.width = base.width;
  scene.height = base.height;
  scene.time = base.time;
  scene.scale = base.scale;
  scene.holding = base.holding;
  scene.instant = base.instant;
  if (base.badge) scene.badge = compositor::SceneBadge{to_px(base.badge->rect), base.badge->corner};
  // Converts by numeric value, so the two card enums must keep matching values.
  if (base.card) scene.card = static_cast<compositor::HoldingCard>(*base.card);
  if (!scene.card && in_call) scene.card = compositor::HoldingCard::StartingSoon;
  if (scene.theme.titleBar) scene.theme.titleBar->trafficLights = false;
  return scene;
}

// Compares every field listed, time included. A field added to CanvasScene must be added here and
// to canvas_picture_eq, or changes to it go unnoticed.
bool canvas_scene_eq(const CanvasScene& a, const CanvasScene& b) {
  return a.theme == b.theme && a.cells == b.cells && a.ink == b.ink && a.width == b.width &&
         a.height == b.height && a.time == b.time && a.pointer == b.pointer && a.badge == b.badge &&
         a.scale == b.scale && a.holding == b.holding && a.instant == b.instant && a.card == b.card;
}

// Leaves out only time, so two turns with the same picture match although the clock moved on.
// Fading ink and a click ring still differ, since their progress is stored in the ink alpha and
// the pointer mark.
bool canvas_picture_eq(const CanvasScene& a, const CanvasScene& b) {
  return a.theme == b.theme && a.cells == b.cells && a.ink == b.ink && a.width == b.width &&
         a.height == b.height && a.pointer == b.pointer && a.badge == b.badge && a.scale == b.scale &&
         a.holding == b.holding && a.instant == b.instant && a.card == b.card;
}

}  // namespace brelvano::app
