/*
 * Turns application changes into named hub events with hand-built JSON text, and passes window
 * changes to one process-wide sender. The simpler emitters build a payload and hand it to
 * EventHub::emit. emit_session_state splits delivery in two instead: the snapshot is taken and
 * queued to the views under the publish mutex, and the listeners run after it is released. Window
 * messages sent before a sender is installed are dropped.
 */
#include "brelvano/app/emitters.hpp"

#include <spdlog/spdlog.h>

#include "brelvano/app/logging.hpp"
#include "brelvano/core/json.hpp"

#include <charconv>
#include <mutex>

namespace brelvano::app {
namespace {

// The mutex is held while sender runs as well as while it is set, so calls to it never overlap,
// and a sender must not call notify_window_tools itself.
struct WindowToolsSlot {
  std::mutex mutex;
  std::function<bool(WindowToolsMessage)> sender;
};

WindowToolsSlot& window_tools_slot() {
  static auto* slot = new WindowToolsSlot;  // lives to the end of the process, threads included
  return *slot;
}

void append_uint(std::string& out, std::uint32_t value) {
  // A 32-bit value has at most 10 digits (4294967295), so 16 bytes are always enough and ec needs
  // no check.
  char buf[16];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

}  // namespace

void install_window_tools_sender(std::function<bool(WindowToolsMessage)> sender) {
  auto& slot = window_tools_slot();
  std::lock_guard lock(slot.mutex);
  // The first sender stays for the life of the process; a later install is ignored.
  if (!slot.sender) slot.sender = std::move(sender);
}

void notify_window_tools(WindowToolsMessage message) {
  auto& slot = window_tools_slot();
  std::lock_guard lock(slot.mutex);
  if (slot.sender) (void)slot.sender(std::move(message));
}

WindowToolsMessage WindowToolsMessage::created(std::uint64_t key, std::optional<unsigned long> layer_window,
                                               platform::LayerGeometry geometry) {
  // Each factory sets the kind and just the fields that go with it, so a reader must look at the
  // kind before using the others.
  WindowToolsMessage m(Kind::Created);
  m.key = key;
  m.layer_window = layer_window;
  m.geometry = geometry;
  return m;
}

WindowToolsMessage WindowToolsMessage::destroyed(std::uint64_t key) {
  WindowToolsMessage m(Kind::Destroyed);
  m.key = key;
  return m;
}

WindowToolsMessage WindowToolsMessage::resized(std::uint64_t key, platform::LayerGeometry geometry) {
  WindowToolsMessage m(Kind::Resized);
  m.key = key;
  m.geometry = geometry;
  return m;
}

WindowToolsMessage WindowToolsMessage::visible(std::uint64_t key, bool shown) {
  WindowToolsMessage m(Kind::Visible);
  m.key = key;
  m.shown = shown;
  return m;
}

WindowToolsMessage WindowToolsMessage::input(std::uint64_t key, platform::LayerInput input) {
  WindowToolsMessage m(Kind::Input);
  m.key = key;
  m.layer_input = std::move(input);
  return m;
}

void emit_session_state(EventHub& hub, const SessionPublishSteps& steps) {
  if (steps.refresh_capture_exclusion) steps.refresh_capture_exclusion();
  notify_window_tools({WindowToolsMessage::Kind::Redraw});
  std::expected<std::shared_ptr<const std::string>, EventError> delivered;
  {
    // Taking the snapshot and queueing it under one lock keeps two publishers from posting an
    // older state after a newer one.
    std::lock_guard publish(hub.publish_mutex());
    // Without a placement step the views get an idle state that carries just the canvas size.
    const SessionState snapshot = steps.refresh_session_placements ? steps.refresh_session_placements()
                                                                   : idle_session_state(steps.idle_canvas);
    if (steps.track_session_analytics) steps.track_session_analytics(snapshot);
    delivered = hub.deliver_to_views("session_state_changed", session_state_json(snapshot));
  }
  if (!delivered) {
    log_target("brelvano_app_lib::state")->warn("emit session_state_changed: {}", delivered.error());
    return;
  }
  // Listeners get the very text the views got. They run outside the publish mutex, so one that
  // publishes again does not wait on this call.
  hub.run_listeners("session_state_changed", **delivered);
}

std::string toast_json(const Toast& toast) {
  // Indexed by the enumerator's number, so the order here and in the enum must change together.
  static constexpr std::string_view levels[] = {"info", "warn", "error"};
  std::string out = "{\"level\":\"";
  out += levels[static_cast<std::size_t>(toast.level)];
  out += "\",\"message\":";
  write_json_string(out, toast.message);
  out += '}';
  return out;
}

std::expected<void, EventError> emit_toast(EventHub& hub, Toast toast) {
  return hub.emit("toast", toast_json(toast));
}

std::string permission_state_json(capture::PermissionState state) {
  std::string out = "{\"state\":\"";
  out += capture::to_json_string(state);
  out += "\"}";
  return out;
}

std::expected<void, EventError> emit_permission_state(EventHub& hub, std::string_view event,
                                                      capture::PermissionState state) {
  return hub.emit(event, permission_state_json(state));
}

std::expected<void, EventError> emit_source_state(EventHub& hub, const SessionSource& source) {
  return hub.emit("source_state_changed", session_source_json(source));
}

std::string ink_command_json(InkOp op, std::optional<std::uint32_t> stroke) {
  // An op other than Undo is written as clear. Undo with stroke 7 gives
  // {"op":"undo","scope":"all","stroke":7}; without a stroke the key is left out.
  std::string out = op == InkOp::Undo ? "{\"op\":\"undo\",\"scope\":\"all\"" : "{\"op\":\"clear\",\"scope\":\"all\"";
  if (stroke) {
    out += ",\"stroke\":";
    append_uint(out, *stroke);
  }
  out += '}';
  return out;
}

void emit_ink_command(EventHub& hub, InkOp op, std::optional<std::uint32_t> stroke) {
  (void)hub.emit("ink_command", ink_command_json(op, stroke));
}

std::string navigate_request_json(const NavigateRequest& request) {
  static constexpr std::string_view views[] = {"picker", "session", "combos", "settings"};
  std::string out = "{\"view\":\"";
  out += views[static_cast<std::size_t>(request.view)];
  out += '"';
  if (request.source) {
    out += ",\"source\":";
    append_uint(out, *request.source);
    // blurEdit is written just when it is true and a source is present; a request that sets it
    // without a source loses it.
    if (request.blur_edit) out += ",\"blurEdit\":true";
  }
  out += '}';
  return out;
}

std::expected<void, EventError> emit_ui_navigate(EventHub& hub, UiView view) {
  return hub.emit("ui_navigate", navigate_request_json(NavigateRequest{view, std::nullopt, false}));
}

std::expected<void, EventError> emit_ui_navigate(EventHub& hub, const NavigateRequest& request) {
  return hub.emit("ui_navigate", navigate_request_json(request));
}

}  // namespace brelvano::app
