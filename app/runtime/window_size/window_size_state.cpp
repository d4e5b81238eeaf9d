/*
 * Compares the saved window frames with the session's sources and turns the outcome into JSON.
 * window_size_state copies what it needs from both under their locks, one after the other, and
 * hands the copies to window_size_state_of, which takes no lock. emit_window_size_state sends the
 * serialized result as an event.
 */
#include "runtime/window_size/window_size_state.hpp"

#include <algorithm>
#include <mutex>

#include "brelvano/capture/test_pattern.hpp"
#include "runtime/window_size/fit_report.hpp"

namespace brelvano::app {

// With saved {7, 3, 9} and sources 3 and 7, resized becomes {7, 3}: 9 is dropped because its
// source has left the session.
WindowSizeState window_size_state_of(const std::vector<std::uint32_t>& saved, const SessionWindowList& sources) {
  WindowSizeState out;
  for (const auto id : saved) {
    if (std::any_of(sources.begin(), sources.end(), [id](const auto& s) { return s.first == id; })) {
      out.resized.push_back(id);
    }
  }
  for (const auto& [id, window] : sources) {
    if (!window || capture::is_test_pattern_id(*window)) out.unsupported.push_back(id);
  }
  return out;
}

std::vector<std::uint32_t> resized_source_ids(AppState& state) {
  std::vector<std::uint32_t> ids;
  std::lock_guard lock(state.window_size.saved_frames.lock);
  for (const auto& frame : state.window_size.saved_frames.value) ids.push_back(frame.source);
  return ids;
}

WindowSizeState window_size_state(AppState& state) {
  const auto saved = resized_source_ids(state);
  SessionWindowList sources;
  {
    std::lock_guard lock(state.session->lock);
    // An idle session leaves sources empty, so both result lists come out empty even while saved
    // frames remain.
    if (state.session->value.status != core::SessionStatus::Idle) {
      for (const auto& source : state.session->value.sources) sources.emplace_back(source.id, source.window);
    }
  }
  return window_size_state_of(saved, sources);
}

void serialize_window_size_state(std::string& out, const WindowSizeState& state) {
  out += '{';
  write_u32_list_member(out, "resized", state.resized);
  out += ',';
  write_u32_list_member(out, "unsupported", state.unsupported);
  out += '}';
}

std::string window_size_state_json(const WindowSizeState& state) {
  std::string out;
  serialize_window_size_state(out, state);
  return out;
}

void emit_window_size_state(const SessionEnv& env) {
  if (env.state == nullptr || env.events == nullptr) return;
  (void)env.events->emit("window_size_state_changed", window_size_state_json(window_size_state(*env.state)));
}

}  // namespace brelvano::app
