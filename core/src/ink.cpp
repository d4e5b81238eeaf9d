/*
 * Keeps the drawn strokes of a session in an InkStore, from first point to removal, and turns them
 * into strokes ready to draw. begin_stroke hands out the id that append_stroke_points and
 * end_stroke need; once ended, a stroke takes no more points and, unless persistent, starts to
 * fade. stroke_opacity decides that fade for both prune_faded_strokes and visible_strokes_into, so
 * both must get the same clock as end_stroke. New strokes go at the end of the store, which makes
 * its order the order of age.
 */
#include "brelvano/core/ink.hpp"

#include <algorithm>
#include <cmath>

#include "enum_names.hpp"

namespace brelvano::core {
namespace {

constexpr std::array<std::string_view, kInkToolCount> kToolNames = {"pen", "highlighter",
                                                                    "arrow", "laser"};
constexpr std::array<std::string_view, kInkColorCount> kColorNames = {
    "red", "orange", "yellow", "green", "blue", "white"};
// Indexed by the same value as kColorNames, so both tables must keep one order: position 4 is blue
// in each.
constexpr std::array<Rgba, kInkColorCount> kColorRgba = {{
    {0xff, 0x3b, 0x30, 0xff},
    {0xff, 0x95, 0x00, 0xff},
    {0xff, 0xcc, 0x00, 0xff},
    {0x34, 0xc7, 0x59, 0xff},
    {0x0a, 0x84, 0xff, 0xff},
    {0xff, 0xff, 0xff, 0xff},
}};

// The newest stroke with this id; ids are unique, so the search from the end
// finds the only one.
InkStroke* find_stroke(InkStore& store, std::uint32_t id) noexcept {
  for (auto it = store.strokes.rbegin(); it != store.strokes.rend(); ++it) {
    if (it->id == id) {
      return &*it;
    }
  }
  return nullptr;
}

// A stroke still being drawn has no end time and so does not fade, even if it is not persistent.
bool fades(const InkStroke& stroke) noexcept { return !stroke.persistent && stroke.endedAt; }

}  // namespace

std::string_view ink_tool_name(InkTool tool) noexcept {
  return detail::name_of(kToolNames, tool);
}

std::optional<InkTool> ink_tool_from_name(std::string_view name) noexcept {
  return detail::value_of<InkTool>(kToolNames, name);
}

std::string_view ink_color_name(InkColor color) noexcept {
  return detail::name_of(kColorNames, color);
}

std::optional<InkColor> ink_color_from_name(std::string_view name) noexcept {
  return detail::value_of<InkColor>(kColorNames, name);
}

Rgba ink_color_rgba(InkColor color) noexcept {
  const auto i = static_cast<std::size_t>(color);
  // A value past the table gives the first entry, red.
  return i < kColorRgba.size() ? kColorRgba[i] : kColorRgba[0];
}

float sanitize_fade_delay(float seconds) noexcept {
  // Replaced before the clamp, which would let a NaN through.
  if (!std::isfinite(seconds)) {
    seconds = 3.0f;
  }
  return std::clamp(seconds, 1.0f, 10.0f);
}

// Makes a point fit to store: bad coordinates and times become 0 and a bad pressure becomes full.
// Finite x and y are not limited to a range.
InkPoint sanitize_ink_point(const InkPoint& p) noexcept {
  InkPoint out = p;
  if (!std::isfinite(out.x)) {
    out.x = 0.0f;
  }
  if (!std::isfinite(out.y)) {
    out.y = 0.0f;
  }
  if (!std::isfinite(out.pressure)) {
    out.pressure = 1.0f;
  }
  out.pressure = std::clamp(out.pressure, 0.0f, 1.0f);
  if (!std::isfinite(out.t) || out.t < 0.0f) {
    out.t = 0.0f;
  }
  return out;
}

BegunStroke begin_stroke(InkStore& store, const InkToolState& tool, InkScope scope,
                         const InkPoint& first) {
  const std::uint32_t id = ++store.nextStrokeId;

  auto in_scope = [scope](const InkStroke& s) { return s.scope == scope; };
  auto count = static_cast<std::size_t>(
      std::count_if(store.strokes.begin(), store.strokes.end(), in_scope));
  if (count >= kMaxStrokesPerScope) {
    // Drop the oldest strokes of this scope in one pass so that the new one
    // leaves the scope at the limit.
    std::size_t drop = count - kMaxStrokesPerScope + 1;
    // With the scope exactly at the limit, drop starts at 1 and one stroke goes. Strokes of other
    // scopes are neither counted nor removed.
    std::erase_if(store.strokes, [&](const InkStroke& s) {
      if (drop > 0 && in_scope(s)) {
        --drop;
        return true;
      }
      return false;
    });
  }

  InkStroke stroke;
  stroke.points.push_back(sanitize_ink_point(first));
  stroke.scope = scope;
  stroke.id = id;
  // The stored width is the one drawn, so a highlighter set to 3 is kept, and returned to the
  // caller, as 12.
  stroke.width = tool.tool == InkTool::Highlighter ? tool.width * 4.0f : tool.width;
  // Laser strokes are not persistent even when fading is off.
  stroke.persistent = !tool.fading && tool.tool != InkTool::Laser;
  stroke.tool = tool.tool;
  stroke.color = tool.color;
  store.strokes.push_back(std::move(stroke));
  return {id, store.strokes.back().width};
}

std::expected<void, SessionError> append_stroke_points(InkStore& store, std::uint32_t id,
                                                       std::span<const InkPoint> points) {
  InkStroke* stroke = find_stroke(store, id);
  // An ended stroke gets the same error as an unknown id.
  if (stroke == nullptr || stroke->endedAt) {
    return std::unexpected(SessionError::unknown_stroke(id));
  }
  for (const InkPoint& point : points) {
    if (stroke->points.size() >= kMaxStrokePoints) {
      if (stroke->tool != InkTool::Laser) {
        break;  // every further point is ignored as well
      }
      // A full laser stroke loses its oldest points in a block, so the costly shift of the rest
      // does not happen for each new point.
      stroke->points.erase(stroke->points.begin(),
                           stroke->points.begin() + static_cast<std::ptrdiff_t>(kLaserDropPoints));
    }
    stroke->points.push_back(sanitize_ink_point(point));
  }
  return {};
}

std::expected<void, SessionError> end_stroke(InkStore& store, std::uint32_t id, double now) {
  InkStroke* stroke = find_stroke(store, id);
  // Refusing a second end keeps the first end time, and with it the start of the fade.
  if (stroke == nullptr || stroke->endedAt) {
    return std::unexpected(SessionError::unknown_stroke(id));
  }
  stroke->endedAt = now;
  return {};
}

// Takes the newest stroke that is not a laser, whatever its scope and even if it is unfinished.
std::optional<std::uint32_t> undo_last_stroke(InkStore& store) {
  for (auto it = store.strokes.rbegin(); it != store.strokes.rend(); ++it) {
    if (it->tool != InkTool::Laser) {
      const std::uint32_t id = it->id;
      // The base of a reverse iterator is the element after it, so one more step is needed to
      // erase the stroke found.
      store.strokes.erase(std::next(it).base());
      return id;
    }
  }
  return std::nullopt;
}

void clear_strokes(InkStore& store) { store.strokes.clear(); }

void remove_source_strokes(InkStore& store, std::uint32_t source) {
  std::erase_if(store.strokes,
                [scope = InkScope::of_source(source)](const InkStroke& s) { return s.scope == scope; });
}

float stroke_opacity(const InkStroke& stroke, double now, float fade_delay) noexcept {
  if (!fades(stroke)) {
    return 1.0f;
  }
  const double delay = stroke.tool == InkTool::Laser ? 0.0 : static_cast<double>(fade_delay);
  // Time spent fading so far. A stroke ended at 10 with a delay of 3 starts to fade after 13 and
  // is at 0.5 halfway through kInkFadeSeconds.
  const double e = (now - *stroke.endedAt) - delay;
  if (!(e > 0.0)) {
    return 1.0f;  // within the delay (a NaN time keeps the stroke rather than losing it)
  }
  return static_cast<float>(std::clamp(1.0 - e / kInkFadeSeconds, 0.0, 1.0));
}

void prune_faded_strokes(InkStore& store, double now, float fade_delay) {
  std::erase_if(store.strokes, [&](const InkStroke& s) {
    // The exact comparison works because the clamp in stroke_opacity returns exactly 0 once the
    // fade is over.
    return fades(s) && stroke_opacity(s, now, fade_delay) == 0.0f;
  });
}

void visible_strokes_into(const InkStore& store, InkScope show, double now, float fade_delay,
                          float scale, float width, float height, VisibleStrokeBuffer& out) {
  // Only the count is reset; the slots stay, so their point lists can be reused from call to call.
  out.count_ = 0;
  for (const InkStroke& stroke : store.strokes) {
    // Skipping strokes without points also protects points.back() below.
    if (!(stroke.scope == show) || stroke.points.empty()) {
      continue;
    }
    const float opacity = stroke_opacity(stroke, now, fade_delay);
    if (!(opacity > 0.0f)) {
      continue;
    }
    std::span<const InkPoint> points = stroke.points;
    if (stroke.tool == InkTool::Laser) {
      // The tail is measured back from the newest point's own time, not from now, so a laser held
      // still keeps its tail. first starts at the last point, leaving at least one to draw.
      const float since = points.back().t - kLaserTailSeconds;
      std::size_t first = points.size() - 1;
      for (std::size_t i = 0; i < points.size(); ++i) {
        if (points[i].t >= since) {
          first = i;
          break;
        }
      }
      points = points.subspan(first);
    }

    if (out.count_ == out.slots_.size()) {
      out.slots_.emplace_back();
    }
    VisibleStroke& v = out.slots_[out.count_++];
    v.points.clear();
    v.points.reserve(points.size());
    for (const InkPoint& p : points) {
      // Positions scale with the target size, so x 0.5 at width 1920 lands on 960, while the
      // stroke width follows scale alone.
      v.points.push_back({p.x * width, p.y * height, p.pressure});
    }
    v.id = stroke.id;
    v.rgba = ink_color_rgba(stroke.color);
    v.width = stroke.width * scale;
    v.opacity = opacity;
    v.tool = stroke.tool;
  }
}

std::vector<VisibleStroke> visible_strokes(const InkStore& store, InkScope show, double now,
                                           float fade_delay, float scale, float width,
                                           float height) {
  VisibleStrokeBuffer buffer;
  visible_strokes_into(store, show, now, fade_delay, scale, width, height, buffer);
  return {buffer.strokes().begin(), buffer.strokes().end()};
}

}  // namespace brelvano::core
