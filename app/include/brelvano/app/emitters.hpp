#pragma once
// The emit functions of the session and its companions.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "brelvano/app/event_hub.hpp"
#include "brelvano/capture/types.hpp"
#include "brelvano/app/session_state.hpp"
#include "brelvano/platform/window_tools_types.hpp"

namespace brelvano::app {

// The steps that every session publish runs before the event, in this order. Each belongs
// to another part of the program, which installs it at set-up; a step not installed is
// skipped, except the snapshot, without which the idle state of `idle_canvas` is published.
struct SessionPublishSteps {
  std::function<void()> refresh_capture_exclusion;
  std::function<SessionState()> refresh_session_placements;
  std::function<void(const SessionState&)> track_session_analytics;
  CanvasSize idle_canvas{1920, 1080};
};

// Ends every change of the session: capture-exclusion refresh, Redraw to the window tools,
// placements and snapshot, usage tracking, then session_state_changed. The snapshot is taken
// and queued for the pages under the hub's publish lock; the in-process listeners run after
// it is released. A failed delivery is logged, never retried. Call with no session lock held.
void emit_session_state(EventHub& hub, const SessionPublishSteps& steps);

enum class ToastLevel : std::uint8_t { Info, Warn, Error };

struct Toast {
  ToastLevel level = ToastLevel::Info;
  std::string message;
};

std::string toast_json(const Toast& toast);
std::expected<void, EventError> emit_toast(EventHub& hub, Toast toast);
std::expected<void, EventError> emit_source_state(EventHub& hub, const SessionSource& source);

// {"state":"granted"} and the like, as `event` (permission_state_changed for capture,
// accessibility_state_changed for acting on other windows). The caller decides whether
// a failed delivery is logged.
std::string permission_state_json(capture::PermissionState state);
std::expected<void, EventError> emit_permission_state(EventHub& hub, std::string_view event,
                                                      capture::PermissionState state);

enum class InkOp : std::uint8_t { Undo, Clear };
// {"op":…,"scope":"all"} with "stroke" only when an undo removed one.
std::string ink_command_json(InkOp op, std::optional<std::uint32_t> stroke);
void emit_ink_command(EventHub& hub, InkOp op, std::optional<std::uint32_t> stroke);

enum class UiView : std::uint8_t { Picker, Session, Combos, Settings };
struct NavigateRequest {
  UiView view = UiView::Picker;
  std::optional<std::uint32_t> source;  // with blurEdit, only in the highlight tab's form
  bool blur_edit = false;
};
std::string navigate_request_json(const NavigateRequest& request);
// ui_navigate with {"view":…} alone, to every Studio view and in-process listener.
std::expected<void, EventError> emit_ui_navigate(EventHub& hub, UiView view);
// The full request: the highlight tab's blur edit names its source.
std::expected<void, EventError> emit_ui_navigate(EventHub& hub, const NavigateRequest& request);

// The hand-off into the window-tools thread, one value per message, moved into the
// handler and freed after it. Redraw when the session or its ink changed; Armed with the
// armed window after a change of it; the layer kinds, for the tools layer of the shared
// window `key`, from the window-tool handler on the main thread.
struct WindowToolsMessage {
  enum class Kind : std::uint8_t { Redraw, Armed, Created, Destroyed, Resized, Visible, Input };
  WindowToolsMessage() = default;
  WindowToolsMessage(Kind k, std::optional<std::uint64_t> window = std::nullopt) : kind(k), armed(window) {}
  WindowToolsMessage(WindowToolsMessage&&) noexcept = default;
  WindowToolsMessage& operator=(WindowToolsMessage&&) noexcept = default;
  WindowToolsMessage(const WindowToolsMessage&) = delete;
  WindowToolsMessage& operator=(const WindowToolsMessage&) = delete;

  // Created: the layer's X window to draw into (none when the layer has no drawing
  // surface, such as without a compositing manager), and its geometry.
  static WindowToolsMessage created(std::uint64_t key, std::optional<unsigned long> layer_window,
                                    platform::LayerGeometry geometry);
  static WindowToolsMessage destroyed(std::uint64_t key);
  static WindowToolsMessage resized(std::uint64_t key, platform::LayerGeometry geometry);
  static WindowToolsMessage visible(std::uint64_t key, bool shown);
  static WindowToolsMessage input(std::uint64_t key, platform::LayerInput input);

  Kind kind = Kind::Redraw;
  std::optional<std::uint64_t> armed;  // Armed: the window that takes drawing input, if any
  std::uint64_t key = 0;               // the layer kinds: the shared window's key
  std::optional<unsigned long> layer_window;  // Created
  platform::LayerGeometry geometry;           // Created, Resized
  bool shown = false;                         // Visible
  platform::LayerInput layer_input;           // Input (Pointer or Hover)
};

// Fills the process-wide slot once, before the window-tools thread starts. The sender
// returns false when the receiving end is gone.
void install_window_tools_sender(std::function<bool(WindowToolsMessage)> sender);
// Never blocks; drops the message when the slot is empty or the receiver has ended.
void notify_window_tools(WindowToolsMessage message);

}  // namespace brelvano::app
