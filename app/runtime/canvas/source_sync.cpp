/*
 * Carries captured frames from their shared slots to the compositor's textures and writes the
 * frame sizes into the session. The slot handles are copied under the map's lock and used after it
 * is released, so no lock is held during an upload or while an event is sent. A changed size
 * updates the source, its ink and the layout in one hold of the session lock, and the whole
 * session is published once after the loop. When nothing is uploaded, the same size sync runs on
 * frames still waiting in their slots.
 */
#include "source_sync.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "brelvano/app/studio_setup.hpp"
#include "brelvano/core/layout.hpp"
#include "frame_view.hpp"
#include "log.hpp"

namespace brelvano::app {

bool window_reshaped(std::uint32_t w0, std::uint32_t h0, std::uint32_t w, std::uint32_t h) {
  if (w0 == 0 || h0 == 0) return true;
  // The cross product compares the aspects without dividing, and the longest side is the allowance
  // for rounding. From 1000×500 to 1500×751 it is 1000, within 1500, so the aspect counts as kept;
  // at 1500×752 it is 2000 and the shape has changed. The signed 64-bit type lets the difference
  // go negative.
  const std::int64_t cross = std::int64_t{h} * w0 - std::int64_t{w} * h0;
  const std::int64_t largest = std::max({std::int64_t{w}, std::int64_t{h}, std::int64_t{w0}, std::int64_t{h0}});
  if (std::llabs(cross) > largest) return true;
  // Reached only with the aspect kept. 1000×500 to 1050×525 gives 1.05 and counts as reshaped,
  // while doubling gives 2 and does not. An unchanged size would give 1 and count too, so the
  // caller filters that out first.
  const double ratio = static_cast<double>(w) / static_cast<double>(w0);
  return ratio >= 1.0 / 1.1 && ratio <= 1.1;
}

bool sync_source_frame_size(const SourceSyncState& state, std::uint32_t id, std::uint32_t width,
                            std::uint32_t height, const core::Settings& settings) {
  core::SessionSource copy;
  {
    std::lock_guard lock(state.session->lock);
    core::Session& session = state.session->value;
    auto it = std::find_if(session.sources.begin(), session.sources.end(),
                           [&](const core::SessionSource& s) { return s.id == id; });
    // The slots were copied earlier under another lock, so the source may have left the session
    // since then.
    if (it == session.sources.end()) return false;
    const core::FrameSize size{width, height};
    // Most calls should change nothing; stopping here spares them the layout, the copy and the
    // event.
    if (it->frameSize && *it->frameSize == size) return false;
    const std::optional<core::FrameSize> previous = it->frameSize;
    it->frameSize = size;
    if (it->status.kind == core::SourceStatusKind::Starting) {
      it->status = core::SourceStatus{core::SourceStatusKind::Live, {}};
    }
    // A first size has no previous one and drops no ink. Otherwise only finished persistent
    // strokes scoped to this source go; canvas ink, other sources' ink and a stroke still being
    // drawn stay.
    if (previous && window_reshaped(previous->width, previous->height, width, height)) {
      std::erase_if(session.ink.strokes, [&](const core::InkStroke& s) {
        return !s.scope.is_canvas() && s.scope.source == id && s.persistent && s.endedAt.has_value();
      });
    }
    // Recomputed in the same hold of the lock as the size, so another holder of the lock cannot
    // see the new size with the old placements.
    session.placements = core::compute_layout(session, settings);
    session.badge = core::badge_rect(session, settings);
    // Copied after all the updates and inside the lock, because the event is sent once the lock is
    // released.
    copy = *std::find_if(session.sources.begin(), session.sources.end(),
                         [&](const core::SessionSource& s) { return s.id == id; });
  }
  if (state.events) state.events->source_state_changed(copy);
  return true;
}

void publish_session_state(const SourceSyncState& state, const core::Settings& settings) {
  SessionState snapshot;
  {
    std::lock_guard lock(state.session->lock);
    snapshot = snapshot_session_state(state.session->value, settings);
  }
  if (state.events) state.events->session_state_changed(snapshot);
}

void mark_stale_sources(const SourceSyncState& state, compositor::SourceTextures& textures) {
  std::vector<std::uint32_t> ids;
  {
    std::lock_guard lock(state.session->lock);
    for (const auto& s : state.session->value.sources) ids.push_back(s.id);
  }
  std::vector<std::uint32_t> stale;
  // The match is by source id alone, so a source with several keys is listed once for each.
  // Marking waits until the walk is over, so the textures are not changed while they are being
  // iterated.
  textures.for_each_key([&](const compositor::SourceKey& key) {
    if (std::find(ids.begin(), ids.end(), key.source_id) == ids.end()) stale.push_back(key.source_id);
  });
  for (std::uint32_t id : stale) textures.mark_stale(id);
}

std::size_t upload_source_frames(const SourceSyncState& state, compositor::SourceTextures& textures,
                                 const core::Settings& settings) {
  std::vector<std::pair<std::uint32_t, capture::SharedFrameSlot>> slots;
  {
    std::lock_guard lock(state.frames->lock);
    slots.assign(state.frames->value.begin(), state.frames->value.end());
  }
  mark_stale_sources(state, textures);
  bool changed = false;
  std::size_t taken = 0;
  for (const auto& [id, slot] : slots) {
    std::optional<capture::Frame> frame = slot->take();
    if (!frame) continue;
    ++taken;
    if (auto uploaded = textures.upload(compositor::SourceKey::own(id), frame_view(*frame));
        !uploaded) {
      // A failed upload also skips the size sync, so the session keeps the size it had; the
      // remaining sources still get their turn.
      canvas_log()->warn("upload frame for {}: {}", id, uploaded.error().message());
      continue;
    }
    // Where a frame's latency goes: its grab and its upload, on the steady clock.
    canvas_log()->debug("canvas: frame of source {} grabbed at {} ns, uploaded at {} ns", id,
                        frame->timestamp.secs * 1'000'000'000 + frame->timestamp.nanos,
                        std::chrono::steady_clock::now().time_since_epoch().count());
    // The call stands left of the || so that it runs for each uploaded frame; with the operands
    // swapped, the first change would stop later sizes from being recorded.
    changed = sync_source_frame_size(state, id, frame->width, frame->height, settings) || changed;
  }
  if (changed) publish_session_state(state, settings);
  return taken;
}

bool sync_related_frames(const SourceSyncState& state, compositor::SourceTextures& textures,
                         RelatedUploads& uploaded, bool upload) {
  std::vector<std::pair<std::pair<std::uint32_t, capture::WindowId>, capture::SharedFrameSlot>> slots;
  {
    std::lock_guard lock(state.related_frames->lock);
    slots.assign(state.related_frames->value.begin(), state.related_frames->value.end());
  }
  RelatedUploads seen;
  bool changed = false;
  for (const auto& [ids, slot] : slots) {
    const auto key = compositor::SourceKey::related(ids.first, ids.second);
    // Noted before the upload test, so a pass without uploads does not take windows that still
    // have a slot for gone.
    seen.insert(key);
    if (!upload) continue;
    std::optional<capture::Frame> frame = slot->take();
    if (!frame) continue;
    // Set before the outcome is known, since a failed upload may already have altered the texture.
    changed = true;
    if (auto done = textures.upload(key, frame_view(*frame)); done) {
      uploaded.insert(key);
    } else {
      canvas_log()->debug("upload related frame {} of {}: {}", ids.second, ids.first, done.error().message());
    }
  }
  // The caller keeps this set between calls. With A and B uploaded earlier and only B still having
  // a slot, A's texture is removed and the result is true. The iterator advances either through
  // erase or by the increment, never both.
  for (auto it = uploaded.begin(); it != uploaded.end();) {
    if (!seen.contains(*it)) {
      textures.remove(*it);
      it = uploaded.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  return changed;
}

void sync_pending_frame_sizes(const SourceSyncState& state, const core::Settings& settings) {
  std::vector<std::pair<std::uint32_t, capture::SharedFrameSlot>> slots;
  {
    std::lock_guard lock(state.frames->lock);
    slots.assign(state.frames->value.begin(), state.frames->value.end());
  }
  bool changed = false;
  for (const auto& [id, slot] : slots) {
    // Only the size is read. When the frame is uploaded later with that same size, the sync finds
    // nothing new and publishes nothing twice.
    if (const auto size = slot->pending_size()) {
      changed = sync_source_frame_size(state, id, size->width, size->height, settings) || changed;
    }
  }
  if (changed) publish_session_state(state, settings);
}

}  // namespace brelvano::app
