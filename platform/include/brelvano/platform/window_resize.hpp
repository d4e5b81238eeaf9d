#pragma once

// Acting on another application's window: finding it, reading its state,
// moving and resizing it and waiting for it to settle, over the window server
// (capture::WindowServer). Two pure geometry rules the fitting code shares
// live here too: the screen a window rectangle belongs to, and where a frame
// of a given size goes on a screen.
//
// Every frame is the listing's: the client area in desktop coordinates
// (points). Nothing here touches GTK or needs the main thread; the calls
// block their thread for a few round trips and the settle wait.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "brelvano/capture/window_server.hpp"
#include "brelvano/core/layout_types.hpp"
#include "brelvano/platform/display.hpp"
#include "brelvano/platform/error.hpp"

namespace brelvano::platform {

// What the fitting code knows of a window before it touches it.
struct ResizeTarget {
  std::optional<std::string> title;  // the window's name in the listing
  core::Rect frame;                  // the listing's frame
  std::int32_t pid = 0;              // 0 when X cannot tell
  bool on_screen = false;
  bool minimized = false;  // false when on screen
  // The manager's frame around the client: a frame placed on a screen keeps it there too.
  capture::FrameExtents decorations;
  std::optional<std::string> wm_class;  // the WM_CLASS class, for telling a reused id apart
  bool operator==(const ResizeTarget&) const = default;
};

// One window of the owning application as the matcher sees it.
struct WindowCandidate {
  std::optional<std::uint64_t> number;  // the window's id, when known
  std::optional<std::string> title;
  std::optional<core::Rect> frame;  // an absent frame matches nothing
};

struct CandidateMatch {
  enum class Kind : std::uint8_t { Found, NotFound, Ambiguous };
  Kind kind = Kind::NotFound;
  std::size_t index = 0;  // Found: the candidate's position
  bool operator==(const CandidateMatch&) const = default;
};

// The success of a resize: the frame the window ended with, and the one it had before.
struct ResizeOutcome {
  core::Rect actual;
  core::Rect before;
  bool operator==(const ResizeOutcome&) const = default;
};

template <typename T>
using ResizeResult = std::expected<T, WindowResizeError>;

// How the waits of this layer sleep. The real one sleeps the whole span, also when a
// signal cuts it short; tests count the calls instead.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
void sleep_whole(std::chrono::milliseconds span);

// ---- Trust. X11 asks no permission for acting on other windows: both answer trusted.
// Tests replace the answers to reach the paths of an untrusted program.

// Whether the program may act on other windows (asked without a prompt).
bool accessibility_trusted();
// Asks with the prompt: true when the program is still not trusted.
bool prompt_accessibility_trust();

struct TrustSeam {
  std::function<bool()> trusted;  // accessibility_trusted's answer
  std::function<bool()> prompt;   // prompt_accessibility_trust's answer
};
// None: the platform's own answers again.
void set_trust_seam_for_testing(std::optional<TrustSeam> seam);

// ---- The rules.

// Found(index), NotFound or Ambiguous for the window `number` with the listing's
// `frame` and `title`: the first candidate with that number; else among candidates
// without a number, those whose frame lies within 2 points on each value; several
// such are told apart only by a title equal, trimmed of Unicode white space, to the
// trimmed listing title.
CandidateMatch match_window_candidate(std::uint64_t number, const core::Rect& frame,
                                      const std::optional<std::string>& title,
                                      std::span<const WindowCandidate> candidates);

// Each of x, y, width and height within `tolerance` points.
bool frames_within(const core::Rect& a, const core::Rect& b, float tolerance);

// Waits for a window that was asked for `target` and had `before`: reads until it
// is within 1 point of the target, or, once it has moved from `before`, until two
// readings in a row are equal; at most 10 waits of 40 ms. A reading still equal to
// `before` means the manager has not acted yet. Returns the last reading (none when
// the window could not be read).
std::optional<core::Rect> settle_window_frame(const std::function<std::optional<core::Rect>()>& read,
                                              const core::Rect& target, const core::Rect& before,
                                              const Sleeper& sleep);

// How a failed request reads as a resize error: a gone window is Gone, anything else
// Refused with the request's own text ("X error {code} ({name})").
WindowResizeError request_error_to_resize_error(const capture::CaptureError& error);

// The window as the listing knows it, or Gone.
ResizeResult<ResizeTarget> resolve_resize_target(capture::WindowServer& server, capture::WindowId window);

// Moves and resizes the window to `target` (the listing's form) in one request and
// waits for it to settle. In order: untrusted gives AccessibilityDenied; a window the
// server does not know Gone; not matched NotFound (on screen) or OffScreen; full
// screen FullScreen, then minimised Minimized, both before any request. A failed
// request whose window still moved by more than 1 point is a success with the frame
// it reached.
ResizeResult<ResizeOutcome> resize_window_via_accessibility(capture::WindowServer& server,
                                                            capture::WindowId window,
                                                            const core::Rect& target,
                                                            const Sleeper& sleep = sleep_whole);

// The screen `rect` lies on most (the later on equal areas); when it lies on none, the
// only screen, else the one with the nearest centre (the earlier on ties). None for
// an empty list.
std::optional<ScreenFrame> display_for_rect(const core::Rect& rect, std::span<const ScreenFrame> screens);

// A width × height frame (whole points, at least 1, NaN → 1) centred on (cx, cy) as
// near as the area allows; wider or taller than the area, its left or top edge wins.
core::Rect place_frame_on_screen(const core::Rect& area, float cx, float cy, float width, float height);

// The part of a visible frame where a window's client area may go so that the
// manager's decorations around it stay inside the frame.
core::Rect inside_decorations(const core::Rect& visible_frame, const capture::FrameExtents& decorations);

}  // namespace brelvano::platform
