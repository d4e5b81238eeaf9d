#pragma once
// The session as Studio receives it: the payload of session_state_changed and the reply of
// the session commands, with its exact JSON form. A copy taken under the session lock; it
// owns its data.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelvano/core/ink.hpp"
#include "brelvano/core/layout_types.hpp"
#include "brelvano/core/session.hpp"
#include "brelvano/core/settings.hpp"

namespace brelvano::app {

using core::BlurRegion;
using core::BlurStyle;
using core::CanvasSize;
using core::InkColor;
using core::InkTool;
using core::InkToolState;
using core::LayoutKind;
using core::Placement;
using core::Rect;
using core::SessionSource;
using core::SessionStatus;
using core::SourceStatus;
using core::SourceStatusKind;

// A freeform rectangle as published: in canvas pixels.
struct FreeformCell {
  std::uint32_t source = 0;
  Rect rect;
};

struct SessionState {
  SessionStatus status = SessionStatus::Idle;
  CanvasSize canvas{1920, 1080};
  std::vector<SessionSource> sources;
  LayoutKind layout = LayoutKind::AutoGrid;
  std::optional<std::uint32_t> focus;
  std::optional<std::uint32_t> boost;
  InkToolState ink_tool;
  std::vector<FreeformCell> freeform;
  std::vector<Placement> placements;
  std::optional<Rect> badge;
  bool has_shared = false;
};

// The state of an idle program at the given canvas size.
SessionState idle_session_state(CanvasSize canvas);

// Compact JSON, members in their fixed order, absent values as null (only SourceStatus'
// message is left out when it does not apply), non-finite numbers as null.
void write_session_state(std::string& out, const SessionState& state);
void write_session_source(std::string& out, const SessionSource& source);
std::string session_state_json(const SessionState& state);

// The session as published when nothing better is installed: a copy of the session model
// as it stands (no placement refresh), freeform rectangles in canvas pixels of the layout
// area that `settings` (its theme's frame insets) gives.
SessionState snapshot_session_state(const core::SessionModel& session, const core::Settings& settings);
std::string session_source_json(const SessionSource& source);

// The program's f32, rectangle ({"x","y","w","h"}) and string forms, appended to `out`.
void write_f32(std::string& out, float value);
void write_rect(std::string& out, const core::Rect& r);
void write_json_string(std::string& out, std::string_view text);

}  // namespace brelvano::app
