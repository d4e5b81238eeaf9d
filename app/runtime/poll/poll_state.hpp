#pragma once

// What the session's poll worker keeps between its ticks, and what it calls
// out to. The worker alone owns `PollState`; the related-window stream maps are
// the only part it shares (with the short-lived threads that start streams).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "brelvano/app/app_error.hpp"
#include "brelvano/app/app_state.hpp"
#include "brelvano/base/error.hpp"
#include "brelvano/capture/backend.hpp"
#include "brelvano/capture/window_server.hpp"
#include "brelvano/core/layout_types.hpp"
#include "brelvano/core/session.hpp"

namespace brelvano::app {

class SourceCaptureEvents;

// Why a step the poll worker asks of the rest of the program did not happen.
enum class PollErrorKind : std::uint8_t {
  quitting,               // "the program is quitting"
  presenter_closed,       // "Brelvano Presenter is not open"
  main_thread_timed_out,  // "the main thread did not answer in time"
  main_thread_stopped,    // "the main thread is not running"
  thread,                 // the system's text for a thread it would not start
};
constexpr std::string_view error_text(PollErrorKind kind) {
  switch (kind) {
    case PollErrorKind::quitting: return "the program is quitting";
    case PollErrorKind::presenter_closed: return "Brelvano Presenter is not open";
    case PollErrorKind::main_thread_timed_out: return "the main thread did not answer in time";
    case PollErrorKind::main_thread_stopped: return "the main thread is not running";
    case PollErrorKind::thread: return "{}";
  }
  return "";
}
using PollError = AppError<PollErrorKind>;

// A source as one tick sees it, copied once under the session lock.
struct SourceCopy {
  std::optional<capture::WindowId> window;
  core::SourceStatus status;
  std::uint32_t id = 0;
};

// One related window's stream: absent while it starts and after a failed start.
struct RelatedStreamRecord {
  std::uint64_t generation = 0;
  std::optional<capture::StreamHandle> handle;
};

// The streams of one tracked source, shared with its start threads.
struct RelatedStreamMap {
  std::mutex lock;
  std::map<capture::WindowId, RelatedStreamRecord> records;
};

// The related-window tracking of one source.
struct RelatedEntry {
  std::shared_ptr<RelatedStreamMap> streams = std::make_shared<RelatedStreamMap>();
  capture::WindowId window = 0;
  std::optional<capture::SiblingSets> siblings;  // none until the window was seen on screen
  std::uint64_t next_generation = 0;
  std::optional<core::Rect> fixed_rect;  // test-pattern sources only
};

// What one tick found for one tracked source.
struct RelatedResult {
  std::uint32_t source = 0;
  bool found = false;  // on screen, or a fixed rectangle
  core::Rect source_rect;
  std::vector<core::RelatedWindow> windows;  // back to front, at most 6
};

// Where a tick reaches the rest of the program. Each is called with no lock
// held; an empty one is skipped.
struct PollHooks {
  // session_state_changed after the publish steps.
  std::function<void()> publish_session;
  // Ends the session when it is a draft without sources.
  std::function<void()> end_empty_draft;
  // permission_state_changed {"state":"denied"}.
  std::function<void()> permission_denied;
  // Whether the Presenter window is open, and resizing its inside (device pixels).
  std::function<bool()> presenter_exists;
  std::function<std::expected<void, PollError>(std::uint32_t, std::uint32_t)> resize_presenter;
  // Posts the Presenter's sharing check to the main thread with the canvas size; never waits.
  std::function<void(std::uint32_t, std::uint32_t)> post_sharing_check;
  // Wakes the highlight follower after a snapshot publication.
  std::function<void()> wake_highlight;
  // Where a restarted source capture reports.
  std::shared_ptr<SourceCaptureEvents> capture_events;
  // Starts a detached thread.
  std::function<std::expected<void, base::BaseError>(std::string, std::function<void()>)> spawn_detached;
};

// The output a session runs at, from the settings.
struct OutputSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frame_rate = 0;
  friend bool operator==(const OutputSize&, const OutputSize&) = default;
};

struct PollState {
  std::shared_ptr<AppState> state;
  PollHooks hooks;
  std::map<std::uint32_t, RelatedEntry> related_entries;
  std::set<std::uint32_t> denied_sources;  // "permissionDenied" at the last tick
  std::uint64_t ticks = 0;
  std::uint32_t own_pid = 0;
  OutputSize output;
};

}  // namespace brelvano::app
