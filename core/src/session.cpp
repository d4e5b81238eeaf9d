/*
 * Holds the editing rules of a session: its sources, their blur regions, freeform rectangles,
 * focus and the temporary boost of one source. Edits check their input first and report a
 * SessionError without changing the session. A boost saves layout, focus and freeform rectangles,
 * and leave_boost puts them back, so edits to those fields must leave the boost first or be
 * overwritten. The view part has its own mutex, while the rest is read and written here without a
 * lock.
 */
#include "brelvano/core/session.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "enum_names.hpp"

namespace brelvano::core {
namespace {

constexpr std::array<std::string_view, 4> kStatusNames = {"idle", "live", "paused", "draft"};
constexpr std::array<std::string_view, 6> kSourceStatusNames = {
    "starting", "live", "minimized", "closed", "permissionDenied", "error"};

// The pointer goes into session.sources and is valid only until that vector changes.
SessionSource* find_source(Session& session, std::uint32_t id) noexcept {
  for (SessionSource& s : session.sources) {
    if (s.id == id) {
      return &s;
    }
  }
  return nullptr;
}

void erase_freeform_entry(std::vector<FreeformPlacement>& list, std::uint32_t source) {
  std::erase_if(list, [source](const FreeformPlacement& f) { return f.source == source; });
}

void clear_if(std::optional<std::uint32_t>& member, std::uint32_t id) noexcept {
  if (member == id) {
    member.reset();
  }
}

}  // namespace

std::string_view session_status_name(SessionStatus status) noexcept {
  return detail::name_of(kStatusNames, status);
}
std::optional<SessionStatus> session_status_from_name(std::string_view name) noexcept {
  return detail::value_of<SessionStatus>(kStatusNames, name);
}
std::string_view blur_style_name(BlurStyle style) noexcept {
  return detail::name_of(kBlurStyleNames, style);
}
std::optional<BlurStyle> blur_style_from_name(std::string_view name) noexcept {
  return detail::value_of<BlurStyle>(kBlurStyleNames, name);
}
std::string_view source_status_name(SourceStatusKind kind) noexcept {
  return detail::name_of(kSourceStatusNames, kind);
}
std::optional<SourceStatusKind> source_status_from_name(std::string_view name) noexcept {
  return detail::value_of<SourceStatusKind>(kSourceStatusNames, name);
}

// Only the view is read under the lock; other's model part must not change during the copy. The
// new session gets its own mutex.
Session::Session(const Session& other) : SessionModel(other) {
  const std::lock_guard lock(other.viewMutex);
  view = other.view;
}

Session& Session::operator=(const Session& other) {
  if (this != &other) {
    SessionModel::operator=(other);
    // The view passes through a local so that the two mutexes are never held together. Otherwise a
    // = b on one thread and b = a on another could deadlock.
    SessionView copy;
    {
      const std::lock_guard lock(other.viewMutex);
      copy = other.view;
    }
    const std::lock_guard lock(viewMutex);
    view = std::move(copy);
  }
  return *this;
}

// The base constructor moves only the SessionModel part, so other.view is still intact when it is
// moved here.
Session::Session(Session&& other) noexcept : SessionModel(std::move(other)) {
  const std::lock_guard lock(other.viewMutex);
  view = std::move(other.view);
}

Session& Session::operator=(Session&& other) noexcept {
  if (this != &other) {
    SessionModel::operator=(std::move(other));
    // Uses a local for the same reason as copy assignment: one view lock at a time.
    SessionView moved;
    {
      const std::lock_guard lock(other.viewMutex);
      moved = std::move(other.view);
    }
    const std::lock_guard lock(viewMutex);
    view = std::move(moved);
  }
  return *this;
}

bool operator==(const Session& a, const Session& b) {
  if (&a == &b) {
    return true;
  }
  // The models are compared first, so sessions that differ there take no view lock.
  if (static_cast<const SessionModel&>(a) != static_cast<const SessionModel&>(b)) {
    return false;
  }
  // One view lock at a time: a's view is copied out before b's is taken.
  SessionView copy;
  {
    const std::lock_guard lock(a.viewMutex);
    copy = a.view;
  }
  const std::lock_guard lock(b.viewMutex);
  return copy == b.view;
}

Session new_session(std::uint32_t canvas_width, std::uint32_t canvas_height) {
  Session session;
  session.canvasWidth = canvas_width;
  session.canvasHeight = canvas_height;
  return session;
}

// Returns null for an unknown id. The pointer goes into session.sources, so adding, removing or
// reordering sources can invalidate it.
const SessionSource* find_session_source(const Session& session, std::uint32_t id) noexcept {
  for (const SessionSource& s : session.sources) {
    if (s.id == id) {
      return &s;
    }
  }
  return nullptr;
}

bool has_session_source(const Session& session, std::uint32_t id) noexcept {
  return find_session_source(session, id) != nullptr;
}

// Clips a rectangle to the unit square, or gives nothing if it is not finite or too little
// remains. For x = 0.8 and w = -0.5 the edges are 0.3 and 0.8, so the result has x = 0.3 and w =
// 0.5.
std::optional<Rect> normalize_blur_rect(const Rect& r) noexcept {
  if (!is_finite(r)) {
    return std::nullopt;
  }
  // A negative size flips the rectangle. x + w may overflow to ±inf, which the
  // clamp turns back into an edge of the unit square.
  const float left = std::clamp(std::fmin(r.x, r.x + r.w), 0.0f, 1.0f);
  const float right = std::clamp(std::fmax(r.x, r.x + r.w), 0.0f, 1.0f);
  const float top = std::clamp(std::fmin(r.y, r.y + r.h), 0.0f, 1.0f);
  const float bottom = std::clamp(std::fmax(r.y, r.y + r.h), 0.0f, 1.0f);
  const Rect out{left, top, right - left, bottom - top};
  // Measured after clamping, so a large rectangle that mostly lies outside the unit square can
  // still be too small.
  if (out.w < kMinBlurExtent || out.h < kMinBlurExtent) {
    return std::nullopt;
  }
  return out;
}

// Never fails, unlike the blur version: non-finite values get defaults and the rest is moved into
// range. For example {0.9, -0.2, 0.5, NaN} becomes {0.5, 0, 0.5, 1}, given a minimum extent of at
// most 0.5.
Rect normalize_freeform_rect(const Rect& r) noexcept {
  float w = std::isfinite(r.w) ? r.w : 1.0f;
  float h = std::isfinite(r.h) ? r.h : 1.0f;
  w = std::clamp(w, kMinFreeformExtent, 1.0f);
  h = std::clamp(h, kMinFreeformExtent, 1.0f);
  float x = std::isfinite(r.x) ? r.x : 0.0f;
  float y = std::isfinite(r.y) ? r.y : 0.0f;
  // The size has to be final by now, because it limits how far the position may go.
  x = std::clamp(x, 0.0f, 1.0f - w);
  y = std::clamp(y, 0.0f, 1.0f - h);
  return {x, y, w, h};
}

std::expected<std::uint32_t, SessionError> add_session_source(
    Session& session, std::uint64_t window, std::string_view app_name, std::string_view title,
    std::span<const InitialBlurRegion> regions, std::optional<BlurStyle> whole_blur) {
  // Comes before the capacity test, so a window already in a full session is reported as a
  // duplicate.
  for (const SessionSource& s : session.sources) {
    if (s.window == window) {
      return std::unexpected(SessionError::already_source(window));
    }
  }
  if (session.sources.size() >= session.maxSources) {
    return std::unexpected(SessionError::too_many_sources(session.maxSources));
  }

  // Nothing can fail from here on. The record is built before any counter
  // moves so that a failed allocation leaves the session as it was.
  SessionSource source;
  source.window = window;
  source.appName = app_name;
  source.title = title;
  source.wholeBlur = whole_blur;
  // Counts in a local copy, so session.nextBlurRegionId stays untouched until the source is
  // stored.
  std::uint32_t region_id = session.nextBlurRegionId;
  const std::uint32_t id = session.nextSourceId + 1;
  source.id = id;
  for (const InitialBlurRegion& region : regions) {
    const std::optional<Rect> rect = normalize_blur_rect(region.rect);
    if (!rect) {
      continue;
    }
    // Reached only by usable rectangles, so invalid extra ones do not hide the window.
    if (source.blurRegions.size() == kMaxBlurRegionsPerSource) {
      // More regions than a source holds: rather than show what the rest
      // would have hidden, hide the whole window.
      if (!source.wholeBlur) {
        // A whole-window style given by the caller takes precedence over the region's.
        source.wholeBlur = region.style;
      }
      break;
    }
    // The counter holds the last id given out, hence the increment first: from 7, the first region
    // gets 8. Skipped regions use up no id.
    source.blurRegions.push_back({++region_id, id, *rect, region.style});
  }
  session.sources.push_back(std::move(source));
  session.nextSourceId = id;
  session.nextBlurRegionId = region_id;
  return id;
}

std::expected<SessionSource, SessionError> remove_session_source(Session& session,
                                                                 std::uint32_t id) {
  const auto it = std::find_if(session.sources.begin(), session.sources.end(),
                               [id](const SessionSource& s) { return s.id == id; });
  if (it == session.sources.end()) {
    return std::unexpected(SessionError::unknown_source(id));
  }
  // Done while the source still exists. The restored focus and freeform list may name it, and the
  // cleanup below then removes it from them.
  if (session.boost == id) {
    leave_boost(session);
  }
  // Moved out before the erase, since both the caller and the removed list need the record.
  SessionSource removed = std::move(*it);
  session.sources.erase(it);
  remove_source_strokes(session.ink, id);
  clear_if(session.focus, id);
  clear_if(session.activeSource, id);
  erase_freeform_entry(session.freeform, id);
  // Still set only if another source is boosted. Its snapshot must forget this source too.
  if (session.savedBoost) {
    erase_freeform_entry(session.savedBoost->freeform, id);
    clear_if(session.savedBoost->focus, id);
  }
  session.relatedWindows.erase(id);

  {
    const LockedSessionView view(session);
    auto& removed_list = view->removedSources;
    // An older record with the same id is replaced, so the list holds one entry per id, newest
    // last.
    std::erase_if(removed_list, [id](const SessionSource& s) { return s.id == id; });
    removed_list.push_back(removed);
    if (removed_list.size() > kMaxRemovedSources) {
      // Drops from the front, so the oldest removals go first.
      removed_list.erase(removed_list.begin(),
                         removed_list.end() - static_cast<std::ptrdiff_t>(kMaxRemovedSources));
    }
  }
  return removed;
}

// All checks come before the first move, so a refused order leaves the sources untouched.
std::expected<void, SessionError> reorder_session_sources(Session& session,
                                                          std::span<const std::uint32_t> order) {
  if (order.size() != session.sources.size()) {
    return std::unexpected(SessionError::not_a_permutation());
  }
  for (const SessionSource& s : session.sources) {
    // Catches repeated ids as well: for sources 1, 2, 3 the order 1, 1, 3 has the right length but
    // lacks 2.
    if (std::find(order.begin(), order.end(), s.id) == order.end()) {
      return std::unexpected(SessionError::not_a_permutation());
    }
  }
  // Equal lengths and every current id present: order is a permutation.
  std::vector<SessionSource> reordered;
  reordered.reserve(order.size());
  for (const std::uint32_t id : order) {
    // Each id occurs once in a permutation, so no record is moved from twice.
    reordered.push_back(std::move(*find_source(session, id)));
  }
  session.sources = std::move(reordered);
  return {};
}

// Ends a boost and restores the state saved when it began. Without a saved state it only clears
// the boost, so calling it when nothing is boosted is harmless.
void leave_boost(Session& session) {
  session.boost.reset();
  if (!session.savedBoost) {
    return;
  }
  SavedBoost saved = std::move(*session.savedBoost);
  session.savedBoost.reset();
  session.layout = saved.layout;
  // The source may have gone since the snapshot, so focus and freeform entries are kept only for
  // sources that still exist.
  session.focus =
      saved.focus && has_session_source(session, *saved.focus) ? saved.focus : std::nullopt;
  std::erase_if(saved.freeform, [&](const FreeformPlacement& f) {
    return !has_session_source(session, f.source);
  });
  session.freeform = std::move(saved.freeform);
}

std::expected<std::optional<std::uint32_t>, SessionError> boost_source(Session& session,
                                                                       std::uint32_t id) {
  if (!has_session_source(session, id)) {
    return std::unexpected(SessionError::unknown_source(id));
  }
  // Boosting the boosted source again switches the boost off, and the empty result says so.
  if (session.boost == id) {
    leave_boost(session);
    return std::optional<std::uint32_t>{};
  }
  // Saved only when entering a boost. Going from source 3 straight to source 5 keeps the first
  // snapshot, so leaving returns to the state before either boost.
  if (!session.boost) {
    session.savedBoost = SavedBoost{session.layout, session.focus, session.freeform};
  }
  session.boost = id;
  return std::optional<std::uint32_t>{id};
}

// Finds the source shown as the main one. A boost wins in every layout; otherwise only
// FocusFilmstrip has one, namely the focused source, or the first when the focus is unset or
// stale.
std::optional<std::uint32_t> main_source(const Session& session) {
  if (session.boost) {
    return session.boost;
  }
  if (session.layout != LayoutKind::FocusFilmstrip) {
    return std::nullopt;
  }
  if (session.focus && has_session_source(session, *session.focus)) {
    return session.focus;
  }
  if (!session.sources.empty()) {
    return session.sources.front().id;
  }
  return std::nullopt;
}

std::expected<std::optional<std::uint32_t>, SessionError> focus_session_source(
    Session& session, std::uint32_t id, bool toggle) {
  if (!has_session_source(session, id)) {
    return std::unexpected(SessionError::unknown_source(id));
  }
  if (session.layout == LayoutKind::FocusFilmstrip) {
    // Must precede the focus assignment, because leaving a boost restores the old focus.
    leave_boost(session);
    session.focus = id;
  } else if (session.boost != id) {
    (void)boost_source(session, id);  // cannot fail: the source exists
  } else if (toggle) {
    // With source 4 boosted, focusing 4 again ends the boost only if toggle is set; without it the
    // boost stays.
    leave_boost(session);
  }
  // Read back from the session, so the caller gets the state after any restore.
  return main_source(session);
}

std::expected<void, SessionError> set_session_freeform_rect(Session& session, std::uint32_t id,
                                                            const Rect& rect) {
  if (!has_session_source(session, id)) {
    return std::unexpected(SessionError::unknown_source(id));
  }
  // Must come first: leaving later would replace the freeform list with the saved one and lose the
  // new rectangle.
  leave_boost(session);
  // Erasing before adding keeps one entry per source and moves the edited one to the end of the
  // list.
  erase_freeform_entry(session.freeform, id);
  session.freeform.push_back({normalize_freeform_rect(rect), id});
  return {};
}

// Checks the source, then the rectangle, then the limit, so with several problems the first of
// these is reported.
std::expected<std::uint32_t, SessionError> add_session_blur_region(Session& session,
                                                                   std::uint32_t source,
                                                                   const Rect& rect,
                                                                   BlurStyle style) {
  SessionSource* s = find_source(session, source);
  if (s == nullptr) {
    return std::unexpected(SessionError::unknown_source(source));
  }
  const std::optional<Rect> normalized = normalize_blur_rect(rect);
  if (!normalized) {
    return std::unexpected(SessionError::invalid_rect());
  }
  if (s->blurRegions.size() >= kMaxBlurRegionsPerSource) {
    return std::unexpected(SessionError::too_many_blur_regions(kMaxBlurRegionsPerSource));
  }
  const std::uint32_t id = session.nextBlurRegionId + 1;
  s->blurRegions.push_back({id, source, *normalized, style});
  // Advanced only after the insertion, so an allocation that throws uses up no id.
  session.nextBlurRegionId = id;
  return id;
}

// An empty style keeps the current one. The rectangle is checked before the search, so a bad one
// is reported even for an unknown region.
std::expected<void, SessionError> update_session_blur_region(Session& session,
                                                             std::uint32_t region,
                                                             const Rect& rect,
                                                             std::optional<BlurStyle> style) {
  const std::optional<Rect> normalized = normalize_blur_rect(rect);
  if (!normalized) {
    return std::unexpected(SessionError::invalid_rect());
  }
  // Region ids come from one counter for the whole session, so the id alone finds the region
  // without naming its source.
  for (SessionSource& s : session.sources) {
    for (BlurRegion& r : s.blurRegions) {
      if (r.id == region) {
        r.rectNormalized = *normalized;
        if (style) {
          r.style = *style;
        }
        return {};
      }
    }
  }
  return std::unexpected(SessionError::unknown_blur_region(region));
}

std::expected<void, SessionError> remove_session_blur_region(Session& session,
                                                             std::uint32_t region) {
  for (SessionSource& s : session.sources) {
    const auto it = std::find_if(s.blurRegions.begin(), s.blurRegions.end(),
                                 [region](const BlurRegion& r) { return r.id == region; });
    if (it != s.blurRegions.end()) {
      // The id counter is not moved back, so the next region added does not get this id.
      s.blurRegions.erase(it);
      return {};
    }
  }
  return std::unexpected(SessionError::unknown_blur_region(region));
}

}  // namespace brelvano::core
