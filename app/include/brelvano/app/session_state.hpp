#pragma once
// The session as Studio receives it: the payload of session_state_changed and the reply of
// the session commands, with its exact JSON form.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brelvano::app {

enum class SessionStatus : std::uint8_t { Idle, Live, Paused, Draft };
enum class LayoutKind : std::uint8_t { AutoGrid, FocusFilmstrip, FollowActive, Freeform };
enum class InkTool : std::uint8_t { Pen, Highlighter, Arrow, Laser };
enum class InkColor : std::uint8_t { Red, Orange, Yellow, Green, Blue, White };
enum class BlurStyle : std::uint8_t { Blur, SolidFill };

struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
};

struct Size {
  std::uint32_t width = 0, height = 0;
};

struct InkToolState {
  float width = 4.0f;
  InkColor color = InkColor::Red;
  InkTool tool = InkTool::Pen;
  bool fading = true;
};

struct SourceStatus {
  enum class Kind : std::uint8_t { Starting, Live, Minimized, Closed, PermissionDenied, Error };
  Kind kind = Kind::Starting;
  std::string message;  // only for Error
};

struct BlurRegion {
  std::uint32_t id = 0;
  std::uint32_t source = 0;
  Rect rect;  // fractions of the source window
  BlurStyle style = BlurStyle::Blur;
};

struct SessionSource {
  std::uint32_t id = 0;
  std::optional<std::uint64_t> window;
  std::string app_name;
  std::string title;
  SourceStatus status;
  std::optional<Size> frame_size;
  std::optional<BlurStyle> whole_blur;
  std::vector<BlurRegion> blur_regions;
};

struct FreeformCell {
  std::uint32_t source = 0;
  Rect rect;  // canvas pixels
};

struct Placement {
  std::uint32_t id = 0;
  Rect cell;
  Rect rect;
};

struct SessionState {
  SessionStatus status = SessionStatus::Idle;
  Size canvas{1920, 1080};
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
SessionState idle_session_state(Size canvas);

// Compact JSON, members in their fixed order, absent values as null (only SourceStatus'
// message is left out when it does not apply), non-finite numbers as null.
void write_session_state(std::string& out, const SessionState& state);
void write_session_source(std::string& out, const SessionSource& source);
std::string session_state_json(const SessionState& state);
std::string session_source_json(const SessionSource& source);

// An f32 in its shortest form that reads back as the same value, keeping ".0" on whole
// numbers; NaN and infinities as null.
void write_f32(std::string& out, float value);

// A JSON string with standard escaping, always valid UTF-8.
void write_json_string(std::string& out, std::string_view text);

}  // namespace brelvano::app
