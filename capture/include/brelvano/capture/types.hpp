#pragma once

// The records that flow through the capture interface: window descriptions,
// stream settings, frames, stream events, stop reasons, errors, permission
// states and thumbnails.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brelvano::capture {

// The system's number of a capturable window. On X11 it is the client window's
// XID (the one in _NET_CLIENT_LIST), never the window manager's frame.
using WindowId = std::uint64_t;

// Position and size of a window in desktop coordinates (points).
struct WindowFrame {
  float x = 0.0f;
  float y = 0.0f;
  float w = 0.0f;
  float h = 0.0f;
  friend bool operator==(const WindowFrame&, const WindowFrame&) = default;
};

// One capturable window. The member order is the order of its JSON members.
struct WindowInfo {
  WindowId id = 0;
  std::int32_t pid = 0;
  std::string app_name;
  std::optional<std::string> app_id;  // the application's identifier; null when unknown
  std::string title;                  // empty when the window has none
  WindowFrame frame;
  std::int32_t z_order = 0;  // 0 is frontmost in a listing; test patterns carry their id
  bool is_minimized = false;
  bool is_on_screen = false;
  std::optional<std::uint64_t> owner;  // no producer sets it
  friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

// What a capture stream is asked for.
struct StreamConfig {
  std::uint32_t max_width = 0;
  std::uint32_t max_height = 0;
  std::uint32_t fps = 0;  // 0 counts as 1
  std::uint32_t queue_depth = 0;
  bool shows_cursor = false;
  friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

// A frame's presentation time: whole seconds and nanoseconds.
struct FrameTime {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  bool is_zero() const noexcept { return secs == 0 && nanos == 0; }
  friend auto operator<=>(const FrameTime&, const FrameTime&) = default;
};

// 8-bit BGRA pixels, shared and never written once a frame is delivered.
using PixelBuffer = std::shared_ptr<const std::uint8_t[]>;

// Pixels [x, x + width) × [y, y + height) of a frame.
struct FrameRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const FrameRect&, const FrameRect&) = default;
};

// Where a frame may differ from the one before it: none when possibly everywhere.
using FrameDamage = std::optional<std::vector<FrameRect>>;

// A frame's damage holds at most this many rectangles; more are merged into fewer.
inline constexpr std::size_t kMaxFrameDamageRects = 16;

// One captured image. Handing a frame on moves or shares its buffer; the pixels
// are never copied after the backend has produced them.
struct Frame {
  WindowId window = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelBuffer pixels;          // at least stride * height bytes, rows top to bottom
  std::uint32_t stride = 0;    // bytes per row, at least width * 4
  FrameTime timestamp;
  // Where this frame differs from the frame its stream delivered before it (outside these
  // rectangles the bytes are equal). None: anywhere, as for a stream's first frame, after
  // a size change, or from a backend that does not tell.
  FrameDamage damage;
};

// The damage of a frame that replaces `earlier` before anyone saw it: what changed since
// the frame before `earlier`. Keeps at most kMaxFrameDamageRects rectangles, merging the
// pair whose union grows least; allocates nothing when `into` has room for both lists.
void unite_frame_damage(FrameDamage& into, const FrameDamage& earlier);

// What went wrong in a capture operation. Each kind has one user-facing text.
struct CaptureError {
  enum class Kind { PermissionDenied, WindowNotFound, Unsupported, Backend };

  Kind kind = Kind::Backend;
  WindowId window = 0;  // WindowNotFound
  std::string text;     // Unsupported and Backend

  static CaptureError permission_denied() { return {Kind::PermissionDenied, 0, {}}; }
  static CaptureError window_not_found(WindowId id) { return {Kind::WindowNotFound, id, {}}; }
  static CaptureError unsupported(std::string what) {
    return {Kind::Unsupported, 0, std::move(what)};
  }
  static CaptureError backend(std::string message) {
    return {Kind::Backend, 0, std::move(message)};
  }

  // The display form, e.g. "window 12 not found or no longer shareable".
  std::string message() const;
  // The debug form used in log lines, e.g. Backend("X connection lost").
  std::string debug_string() const;

  friend bool operator==(const CaptureError&, const CaptureError&) = default;
};

// Why a stream ended by itself.
struct WindowClosed {
  friend bool operator==(const WindowClosed&, const WindowClosed&) = default;
};
struct PermissionLost {
  friend bool operator==(const PermissionLost&, const PermissionLost&) = default;
};
struct StopError {
  CaptureError error;
  friend bool operator==(const StopError&, const StopError&) = default;
};
using StopReason = std::variant<WindowClosed, PermissionLost, StopError>;

// "WindowClosed", "PermissionLost" or Error(Backend("...")).
std::string debug_string(const StopReason& reason);

// What a running stream hands to its callback.
struct Minimized {
  bool minimized = false;  // true: minimised or not tellable while off screen
};
struct Stopped {
  StopReason reason;
};
using StreamEvent = std::variant<Frame, Minimized, Stopped>;

// The stream callback: shared, thread-safe, called from the backend's threads.
using StreamCallbackFn = std::function<void(StreamEvent)>;
using StreamCallback = std::shared_ptr<const StreamCallbackFn>;

inline StreamCallback make_stream_callback(StreamCallbackFn fn) {
  return std::make_shared<const StreamCallbackFn>(std::move(fn));
}

enum class PermissionState { Granted, Denied, NotRequired, RestartRequired };

// "granted", "denied", "notRequired", "restartRequired".
std::string_view to_json_string(PermissionState state) noexcept;
// "Granted", "Denied", "NotRequired", "RestartRequired".
std::string_view debug_string(PermissionState state) noexcept;

// An encoded still image of a window, or an application icon.
struct Thumbnail {
  std::vector<std::uint8_t> bytes;  // PNG, or JPEG when asked for
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool jpeg = false;
};

}  // namespace brelvano::capture
