#pragma once

// Which sources' windows the program resized, and which have no real window to resize:
// get_window_size_state's answer and window_size_state_changed's record.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brelvano/capture/types.hpp"
#include "runtime/session/session_env.hpp"

namespace brelvano::app {

struct WindowSizeState {
  std::vector<std::uint32_t> resized;      // saved_frames order, only sources still in the session
  std::vector<std::uint32_t> unsupported;  // session order: no window, or a test pattern
  friend bool operator==(const WindowSizeState&, const WindowSizeState&) = default;
};

using SessionWindowList = std::vector<std::pair<std::uint32_t, std::optional<capture::WindowId>>>;

// `saved` is the source ids of saved_frames in order; `sources` the session's sources in
// order (empty while no session runs).
WindowSizeState window_size_state_of(const std::vector<std::uint32_t>& saved, const SessionWindowList& sources);

// The source ids of saved_frames, in their order.
std::vector<std::uint32_t> resized_source_ids(AppState& state);
// Takes the saved_frames lock, then the session lock, never both at once.
WindowSizeState window_size_state(AppState& state);

void serialize_window_size_state(std::string& out, const WindowSizeState& state);
std::string window_size_state_json(const WindowSizeState& state);

// Sends window_size_state_changed; a failed delivery is dropped without a word, as Studio
// replaces its copy with the next one anyway.
void emit_window_size_state(const SessionEnv& env);

}  // namespace brelvano::app
