/*
 * Ties each source of a session to a capture stream and undoes that tie. A start puts an empty
 * frame slot in the map, has the backend that owns the window start a stream, and stores the
 * handle if the session still wants it. After that, frames go from the stream's callback straight
 * into the slot, while other events become a source status that is written under the session lock
 * and then published. Locks are held one at a time, except that the runtime lock may enclose the
 * session lock, and stream handles are destroyed with neither held.
 */
#include "runtime/capture.hpp"

#include <spdlog/spdlog.h>

#include "brelvano/app/emitters.hpp"
#include "brelvano/app/event_hub.hpp"
#include "brelvano/capture/frame_slot.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "brelvano/base/log.hpp"
#include "brelvano/core/settings.hpp"

namespace brelvano::app {
namespace {

constexpr const char* kCaptureLogTarget = "brelvano_app_lib::runtime::capture";

std::shared_ptr<spdlog::logger> capture_logger() { return base::log_target(kCaptureLogTarget); }

class HubCaptureEvents final : public SourceCaptureEvents {
 public:
  explicit HubCaptureEvents(EventHub& hub) : hub_(hub) {}
  void source_state_changed(const core::SessionSource& source) override {
    if (auto sent = emit_source_state(hub_, studio_source(source)); !sent) {
      capture_logger()->warn("emit source_state_changed: {}", sent.error());
    }
  }
  void permission_state_changed(capture::PermissionState state) override {
    if (auto sent = emit_permission_state(hub_, "permission_state_changed", state); !sent) {
      capture_logger()->warn("emit permission_state_changed: {}", sent.error());
    }
  }

 private:
  EventHub& hub_;
};

// Sets a source's status under the session lock and publishes the source
// after releasing it; nothing happens for a source that is gone.
void set_source_status(AppState& state, SourceCaptureEvents& events, std::uint32_t source,
                       core::SourceStatus status) {
  std::optional<core::SessionSource> changed;
  {
    std::lock_guard lock(state.session->lock);
    for (auto& s : state.session->value.sources) {
      if (s.id == source) {
        s.status = std::move(status);
        // Copied after the assignment, so the published record carries the new status and stays
        // valid once the lock is gone.
        changed = s;
        break;
      }
    }
  }
  if (changed) {
    capture_logger()->debug("source {} is {}", source, core::source_status_name(changed->status.kind));
    events.source_state_changed(*changed);
  }
}

// What a source's stream callback holds: weak references, so that a stream
// that outlives the program's state does nothing.
struct SourceCallbackState {
  // A strong pointer here would keep the whole state alive for as long as a stream holds its
  // callback.
  std::weak_ptr<AppState> state;
  std::weak_ptr<SourceCaptureEvents> events;
  std::uint32_t source = 0;
  // Held strongly, unlike the two above: a late frame from a replaced stream lands in its own old
  // slot and never in the slot of a newer start.
  capture::SharedFrameSlot slot;
};

// Runs for each event of a stream. A frame takes the short path, with no session lock and no weak
// pointer to resolve; the remaining events go through the status mapping and are dropped when the
// program's state is gone.
void on_source_stream_event(const SourceCallbackState& cb, capture::StreamEvent event) {
  if (auto* frame = std::get_if<capture::Frame>(&event)) {
    cb.slot->store(std::move(*frame));
    return;
  }
  auto status = status_for_stream_event(event);
  auto state = cb.state.lock();
  auto events = cb.events.lock();
  if (!status || !state || !events) {
    return;
  }
  set_source_status(*state, *events, cb.source, std::move(*status));
}

}  // namespace

// The published record is the session's own source type, so this is a copy.
SessionSource studio_source(const core::SessionSource& source) { return source; }

std::shared_ptr<SourceCaptureEvents> hub_capture_events(EventHub& hub) {
  return std::make_shared<HubCaptureEvents>(hub);
}

const capture::SharedBackend& test_pattern_backend() {
  static const capture::SharedBackend backend = std::make_shared<capture::TestPatternBackend>();
  return backend;
}

// A window listed in `test_windows` goes to the test pattern; with no list, or no match, the main
// backend is used.
capture::SharedBackend backend_for_window(const AppState& state, capture::WindowId window) {
  if (state.test_windows) {
    for (const auto& info : *state.test_windows) {
      if (info.id == window) {
        return test_pattern_backend();
      }
    }
  }
  return state.capture;
}

capture::StreamConfig source_stream_config(core::OutputResolution resolution,
                                           std::uint32_t frame_rate) noexcept {
  // The enumerator's number is the size step: 0 gives 2560 by 1440, 1 gives 3840 by 2160 and 2
  // gives 5120 by 2880. Reordering the enum would silently change the sizes asked for.
  const auto i = static_cast<std::uint32_t>(resolution);
  return {2560 + 1280 * i, 1440 + 720 * i, frame_rate, 3, false};
}

CommandError capture_error_to_command_error(const capture::CaptureError& error) {
  using Kind = capture::CaptureError::Kind;
  ErrorCode code = ErrorCode::Capture;
  switch (error.kind) {
    case Kind::PermissionDenied:
      code = ErrorCode::PermissionDenied;
      break;
    case Kind::WindowNotFound:
      code = ErrorCode::NotFound;
      break;
    case Kind::Unsupported:
      code = ErrorCode::NotImplemented;
      break;
    case Kind::Backend:
      code = ErrorCode::Capture;
      break;
  }
  return {code, error.message()};
}

// The minimized event works both ways: its flag set gives Minimized, its flag cleared brings the
// source back to Live. Only the error status carries a text.
std::optional<core::SourceStatus> status_for_stream_event(const capture::StreamEvent& event) {
  using core::SourceStatusKind;
  if (const auto* m = std::get_if<capture::Minimized>(&event)) {
    return core::SourceStatus{m->minimized ? SourceStatusKind::Minimized : SourceStatusKind::Live, {}};
  }
  if (const auto* s = std::get_if<capture::Stopped>(&event)) {
    if (std::holds_alternative<capture::WindowClosed>(s->reason)) {
      return core::SourceStatus{SourceStatusKind::Closed, {}};
    }
    if (std::holds_alternative<capture::PermissionLost>(s->reason)) {
      return core::SourceStatus{SourceStatusKind::PermissionDenied, {}};
    }
    // The two reasons tested above leave StopError. A further reason added to the variant needs
    // its own branch before this line, or `std::get` throws.
    return core::SourceStatus{SourceStatusKind::Error,
                              std::get<capture::StopError>(s->reason).error.message()};
  }
  return std::nullopt;
}

std::expected<void, CommandError> start_source_capture(const std::shared_ptr<AppState>& state,
                                                       const std::shared_ptr<SourceCaptureEvents>& events,
                                                       std::uint32_t source, capture::WindowId window) {
  // 1. The generation this start belongs to.
  std::uint64_t generation = 0;
  {
    // Read before the backend is asked to start, which can block, so that step 6 can tell whether
    // the runtime moved on in the meantime.
    std::lock_guard lock(state->runtime.lock);
    generation = state->runtime.value.generation;
  }
  // 2. A new, empty slot; the source's old slot leaves the map.
  auto slot = std::make_shared<capture::FrameSlot>();
  capture::SharedFrameSlot replaced_slot;
  {
    std::lock_guard lock(state->frames->lock);
    // For a source without a slot, `operator[]` inserts a null entry and the exchange below then
    // yields null.
    auto& entry = state->frames->value[source];
    replaced_slot = std::exchange(entry, slot);
  }
  // Released after the frames lock, so freeing an old frame does not hold up others that need the
  // map.
  replaced_slot.reset();
  // 3. The stream settings, read and released before anything else.
  core::OutputResolution resolution = core::OutputResolution::P1080;
  // This rate and the resolution above stand when there are no settings to read.
  std::uint32_t frame_rate = 30;
  if (state->settings) {
    std::shared_lock lock(state->settings->lock);
    resolution = state->settings->value.outputResolution;
    frame_rate = state->settings->value.frameRate;
  }
  const auto config = source_stream_config(resolution, frame_rate);
  // 4. The source callback.
  auto cb_state = std::make_shared<const SourceCallbackState>(
      SourceCallbackState{state, events, source, slot});
  auto callback = capture::make_stream_callback(
      [cb_state](capture::StreamEvent event) { on_source_stream_event(*cb_state, std::move(event)); });
  // Leaves the callback as the only owner of its state, so that state goes when the callback does.
  cb_state.reset();
  // 5. The owning backend starts the stream.
  auto started = backend_for_window(*state, window)->start(window, config, std::move(callback));
  if (!started) {
    // 7. The failure becomes the source's status.
    const auto& error = started.error();
    capture_logger()->warn("capture start failed for {}: {}", window, error.message());
    // A denied permission is reported twice, as the status of this source and as a permission
    // event; other failures give only a status, with the error's text.
    const bool denied = error.kind == capture::CaptureError::Kind::PermissionDenied;
    set_source_status(*state, *events, source,
                      denied ? core::SourceStatus{core::SourceStatusKind::PermissionDenied, {}}
                             : core::SourceStatus{core::SourceStatusKind::Error, error.message()});
    if (denied) {
      events->permission_state_changed(capture::PermissionState::Denied);
    }
    return std::unexpected(capture_error_to_command_error(error));
  }
  // 6. Keep the handle only when the session it was started for still holds
  // this source on this window; every handle is destroyed after the lock.
  std::optional<capture::StreamHandle> to_destroy;
  bool kept = false;
  {
    // The runtime lock comes first and the session lock inside it. Code that needs both must keep
    // this order to avoid a deadlock.
    std::lock_guard lock(state->runtime.lock);
    if (state->runtime.value.generation == generation) {
      std::lock_guard session_lock(state->session->lock);
      const auto& session = state->session->value;
      if (session.status != core::SessionStatus::Idle) {
        const auto* s = core::find_session_source(session, source);
        // If source 2 was started on window 10 but moved to window 11 during the start, the lookup
        // finds 11 and the new stream is not kept.
        kept = s != nullptr && s->window == window;
      }
    }
    if (kept) {
      auto& captures = state->runtime.value.captures;
      if (auto it = captures.find(source); it != captures.end()) {
        // The old handle is moved out before the new one takes its place; plain assignment would
        // stop the old stream while the runtime lock is held.
        to_destroy.emplace(std::move(it->second));
        it->second = std::move(*started);
      } else {
        captures.emplace(source, std::move(*started));
      }
    }
  }
  if (!kept) {
    // The session ended or restarted, or the source went away or shows
    // another window: undo this start.
    to_destroy.emplace(std::move(*started));
  }
  to_destroy.reset();  // stops the replaced (or the undone) stream
  if (!kept) {
    // Declared before the lock guard, so it is destroyed after it and the slot is freed with the
    // map unlocked.
    capture::SharedFrameSlot removed;
    std::lock_guard lock(state->frames->lock);
    auto it = state->frames->value.find(source);
    // A newer start may already have put its own slot under this id. Comparing the pointers keeps
    // that one in the map.
    if (it != state->frames->value.end() && it->second == slot) {
      removed = std::move(it->second);
      state->frames->value.erase(it);
    }
  }
  // An undone start also counts as success, since the backend did its part; the caller cannot tell
  // the two apart from the result.
  return {};
}

// Does nothing for a source that has neither a handle nor a slot, so calling it twice is harmless.
void stop_source_capture(AppState& state, std::uint32_t source) {
  std::optional<capture::StreamHandle> handle;
  {
    std::lock_guard lock(state.runtime.lock);
    auto& captures = state.runtime.value.captures;
    if (auto it = captures.find(source); it != captures.end()) {
      handle.emplace(std::move(it->second));
      captures.erase(it);
    }
  }
  // The stream ends before its slot leaves the map, and outside the runtime lock.
  handle.reset();
  capture::SharedFrameSlot removed;
  std::lock_guard lock(state.frames->lock);
  if (auto it = state.frames->value.find(source); it != state.frames->value.end()) {
    removed = std::move(it->second);
    state.frames->value.erase(it);
  }
}

}  // namespace brelvano::app
