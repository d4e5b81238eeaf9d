/*
 * Reads one tick's front-to-back window list in two ways and keeps no state between calls. The
 * foremost ordinary window of the frontmost process is picked first; later it is matched against
 * the session's source windows, then their related windows, to set the active source. In between,
 * the same list becomes rectangles marked with the source that owns them. Only the matching step
 * writes to the session, so only it needs the session lock.
 */
#include "runtime/poll/active_source.hpp"

#include <unordered_map>

namespace brelvano::app {
namespace {

core::Rect active_rect_of(const capture::WindowFrame& f) { return {f.x, f.y, f.w, f.h}; }

}  // namespace

Frontmost find_frontmost(std::optional<std::uint32_t> pid, const capture::OnscreenList& onscreen) {
  Frontmost out;
  // Pid 0 is unknown: it is nobody, ours included.
  if (!pid || *pid == 0) return out;
  out.pid = pid;
  for (const auto& w : onscreen) {
    if (w.owner_pid == *pid && w.layer == 0 && w.alpha > 0.01f && w.bounds.w >= 48.0f &&
        w.bounds.h >= 48.0f) {
      out.window = w.number;
      break;
    }
  }
  return out;
}

std::vector<PointerHitWindow> build_pointer_hit_list(std::span<const SourceCopy> sources,
                                                     const std::map<std::uint32_t, RelatedEntry>& entries,
                                                     std::span<const RelatedResult> results,
                                                     const capture::OnscreenList& onscreen,
                                                     std::uint32_t own_pid) {
  // On-screen windows are known by number and results by source id. This map joins the two, taking
  // a source's own window from its tracking entry.
  std::unordered_map<capture::WindowId, std::uint32_t> owner;
  for (const auto& r : results) {
    if (const auto it = entries.find(r.source); it != entries.end()) owner[it->second.window] = r.source;
    for (const auto& w : r.windows) owner[w.window] = r.source;
  }
  std::vector<PointerHitWindow> list;
  list.reserve(onscreen.size() + 6);
  for (const auto& s : sources) {
    const auto it = entries.find(s.id);
    if (it != entries.end() && it->second.fixed_rect) list.push_back({1, s.id, *it->second.fixed_rect});
  }
  for (const auto& w : onscreen) {
    if ((own_pid != 0 && w.owner_pid == own_pid) || !(w.alpha > 0.01f) || w.layer >= 1000) continue;
    if (const auto it = owner.find(w.number); it != owner.end()) {
      list.push_back({1, it->second, active_rect_of(w.bounds)});
    } else {
      // Windows of no source stay in the list, because they cover whatever source lies behind
      // them.
      list.push_back({0, 0, active_rect_of(w.bounds)});
    }
  }
  return list;
}

bool update_active_source(core::Session& session, const Frontmost& frontmost, std::uint32_t own_pid) {
  // While this program is in front, or no window qualified, the last active source stays.
  if (!frontmost.pid || *frontmost.pid == own_pid || !frontmost.window) return false;
  const capture::WindowId front = *frontmost.window;
  std::optional<std::uint32_t> candidate;
  for (const auto& s : session.sources) {
    if (s.window == front) {
      candidate = s.id;
      break;
    }
  }
  // Being a source's own window goes before being another source's related window.
  if (!candidate) {
    for (const auto& [source, related] : session.relatedWindows) {
      for (const auto& w : related.windows) {
        if (w.window == front && core::has_session_source(session, source)) candidate = source;
      }
      if (candidate) break;
    }
  }
  if (!candidate || session.activeSource == candidate) return false;
  session.activeSource = candidate;
  return session.layout == core::LayoutKind::FollowActive;
}

}  // namespace brelvano::app
