#pragma once

// The render thread is the first to see each captured frame: besides uploading
// it, it keeps the session's picture of its sources up to date (frame size,
// starting → live, ink dropped when a window changes shape, placements and
// badge) and publishes what changed.

#include <cstdint>
#include <set>

#include "brelvano/app/app_state.hpp"
#include "brelvano/compositor/textures.hpp"
#include "brelvano/core/session.hpp"
#include "brelvano/core/settings.hpp"
#include "canvas_events.hpp"

namespace brelvano::app {

// The shared state the sync reads and writes, each member under its own lock,
// never two at once.
struct SourceSyncState {
  std::shared_ptr<SessionCell> session;
  std::shared_ptr<Guarded<FramesMap>> frames;
  std::shared_ptr<Guarded<RelatedFramesMap>> related_frames;
  std::shared_ptr<CanvasEvents> events;
};

struct SourceKeyLess {
  bool operator()(const compositor::SourceKey& a, const compositor::SourceKey& b) const {
    return std::tie(a.kind, a.source_id, a.window_id) < std::tie(b.kind, b.source_id, b.window_id);
  }
};
using RelatedUploads = std::set<compositor::SourceKey, SourceKeyLess>;

// Whether a frame size change from (w0, h0) to (w, h) changes the window's
// shape: a zero side before, an aspect change beyond a pixel of rounding, or a
// size within a tenth of the old width (a pure rescale beyond that does not).
bool window_reshaped(std::uint32_t w0, std::uint32_t h0, std::uint32_t w, std::uint32_t h);

// Records a source's frame size; true when the source changed, after it was
// published (source_state_changed). Takes the session lock.
bool sync_source_frame_size(const SourceSyncState& state, std::uint32_t source, std::uint32_t width,
                            std::uint32_t height, const core::Settings& settings);

// session_state_changed with a snapshot taken under a short hold of the lock.
void publish_session_state(const SourceSyncState& state, const core::Settings& settings);

// Lists the textures of sources that left the session as stale.
void mark_stale_sources(const SourceSyncState& state, compositor::SourceTextures& textures);

// Uploads the newest frame of every source (at most one each), syncs the
// sizes, and publishes the session once when any source changed. Returns how
// many frames were taken from their slots (a failed upload counts too: the
// texture may have changed).
std::size_t upload_source_frames(const SourceSyncState& state, compositor::SourceTextures& textures,
                          const core::Settings& settings);

// With `upload`, uploads the newest frame of every related window; either way
// drops the textures of related windows whose slot is gone. True when a texture
// was written or dropped.
bool sync_related_frames(const SourceSyncState& state, compositor::SourceTextures& textures,
                         RelatedUploads& uploaded, bool upload);

// The no-upload path: frames stay in their slots, but their sizes are synced
// and published as an upload would.
void sync_pending_frame_sizes(const SourceSyncState& state, const core::Settings& settings);

}  // namespace brelvano::app
