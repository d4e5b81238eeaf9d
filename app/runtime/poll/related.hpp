#pragma once

// Related windows: the menus, pop-ups and dialogs an application opens over a
// shared window are windows of their own. The poll tick finds them for every
// source, streams the six front-most of each, and tells the session where
// they lie, so that the canvas paints them over the source's cell.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "brelvano/capture/backend.hpp"
#include "brelvano/capture/frame_slot.hpp"
#include "brelvano/capture/window_server.hpp"
#include "brelvano/core/session.hpp"
#include "runtime/poll/poll_state.hpp"

namespace brelvano::app {

inline constexpr std::size_t kMaxRelatedWindows = 6;

// The tick's related step over the sources it keeps (closed ones left out)
// and this tick's on-screen list: forgets the entries of sources that are
// gone, begins tracking new ones, computes each entry's related windows and
// stops and starts their streams. Stream starts run on threads of their own.
std::vector<RelatedResult> track_related_windows(PollState& poll, std::span<const SourceCopy> sources,
                                                 const capture::OnscreenList& onscreen);

// Stops every related stream of an entry and forgets their frame slots. A
// start still in flight finds no record later and stops its own stream.
void end_related_entry(RelatedEntry& entry, AppState& state, std::uint32_t source);

// Under the session lock: each result's windows and source rectangle (all
// zero when not found) for its source, when the source is still there.
void write_related_windows(core::Session& session, std::span<const RelatedResult> results);

// The callback of a related stream: frames into the slot, nothing else.
capture::StreamCallback related_frame_sink(capture::SharedFrameSlot slot);

// The body of a "related-start-{}" thread: starts the stream and keeps its
// handle only when the record it was started for is still the one wanted
// (same generation, no handle yet); otherwise the new stream stops at once.
void run_related_start(const capture::SharedBackend& backend, capture::WindowId window,
                       const capture::StreamConfig& config, capture::StreamCallback sink,
                       const std::shared_ptr<RelatedStreamMap>& streams, std::uint64_t generation);

// At quit: no new related start begins after this, and the caller waits up to
// `timeout` for those in flight (they hold only shared state, but the process
// must not end while one is inside the capture backend). True when none is left.
bool close_related_starts(std::chrono::milliseconds timeout);
// Starts in flight now, for tests.
int related_starts_in_flight();

}  // namespace brelvano::app
