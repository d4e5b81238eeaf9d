#pragma once

// Two steps of the poll tick that turn the desktop's window stack into session
// facts: the frontmost window decides the active source (the main cell of
// "followActive"), and the pointer-hit list tells the render thread which
// window is on top at every place of the screen.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "brelvano/capture/window_server.hpp"
#include "brelvano/core/session.hpp"
#include "runtime/canvas/pointer.hpp"
#include "runtime/poll/poll_state.hpp"

namespace brelvano::app {

struct Frontmost {
  std::optional<std::uint32_t> pid;
  std::optional<capture::WindowId> window;
};

// The first on-screen window of the frontmost process that is an ordinary
// window (layer 0), visible (alpha above 0.01) and at least 48 x 48 points.
Frontmost find_frontmost(std::optional<std::uint32_t> pid, const capture::OnscreenList& onscreen);

// Test-pattern sources' fixed rectangles first (in session order), then every
// on-screen window front to back but this program's own, the invisible ones
// and those on layer 1000 or above; a window is owned by the source whose
// window or related window it is.
std::vector<PointerHitWindow> build_pointer_hit_list(std::span<const SourceCopy> sources,
                                                     const std::map<std::uint32_t, RelatedEntry>& entries,
                                                     std::span<const RelatedResult> results,
                                                     const capture::OnscreenList& onscreen,
                                                     std::uint32_t own_pid);

// Under the session lock, after the related windows were written: makes the
// source of the frontmost window (or of a related window that is frontmost)
// the active source. True when it changed in "followActive", which the caller
// publishes after releasing the lock; other layouts store it unpublished.
bool update_active_source(core::Session& session, const Frontmost& frontmost, std::uint32_t own_pid);

}  // namespace brelvano::app
