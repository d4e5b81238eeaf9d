/*
 * Moves and resizes a window through the window server, and works out where frames belong on the
 * screens. A resize checks trust, looks the window up, matches it among its application's windows,
 * sends one request, then polls the frame until it reaches the target or stops changing. The
 * outcome carries the last frame read, or the starting frame if there is none, not the frame asked
 * for. Trust answers come from replaceable callbacks behind one mutex. The geometry helpers at the
 * end work on their arguments alone.
 */
#include "brelvano/platform/window_resize.hpp"

#include <time.h>

#include <cerrno>
#include <cmath>
#include <compare>
#include <limits>
#include <mutex>
#include <vector>

#include "brelvano/core/text.hpp"
#include "log.hpp"

namespace brelvano::platform {
namespace {

// Ten waits of 40 ms bound the polling at about 400 ms of sleep, plus the time the readings take.
constexpr int kSettleWaits = 10;
constexpr auto kSettleStep = std::chrono::milliseconds(40);

// The mutex and the seam are function-local statics, built on first use. Hold the mutex for any
// access to the seam.
std::mutex& trust_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<TrustSeam>& trust_seam() {
  static std::optional<TrustSeam> seam;
  return seam;
}

core::Rect to_rect(const capture::WindowFrame& f) { return {f.x, f.y, f.w, f.h}; }
capture::WindowFrame to_frame(const core::Rect& r) { return {r.x, r.y, r.w, r.h}; }

// The nearest whole number, halves away from zero; NaN gives NaN.
float round_half_away(float v) { return std::round(v); }

}  // namespace

// Sleeps the full span even when signals arrive: nanosleep writes the unslept time back into rest
// and the loop goes on with it. An error other than EINTR ends the wait. 1500 ms becomes 1 s and
// 500000000 ns, since the nanosecond field must stay below one second.
void sleep_whole(std::chrono::milliseconds span) {
  if (span.count() <= 0) return;
  timespec rest{static_cast<time_t>(span.count() / 1000), static_cast<long>((span.count() % 1000) * 1000000)};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

// The callback is copied under the lock and called after its release, so it may call back into
// these functions; std::mutex is not recursive and would deadlock. With no callback the answer is
// true.
bool accessibility_trusted() {
  std::function<bool()> answer;
  {
    std::lock_guard lock(trust_mutex());
    if (trust_seam() && trust_seam()->trusted) answer = trust_seam()->trusted;
  }
  return answer ? answer() : true;
}

// Copies and calls in the same way as the trust check, but with no callback the answer is false.
bool prompt_accessibility_trust() {
  std::function<bool()> answer;
  {
    std::lock_guard lock(trust_mutex());
    if (trust_seam() && trust_seam()->prompt) answer = trust_seam()->prompt;
  }
  return answer ? answer() : false;
}

void set_trust_seam_for_testing(std::optional<TrustSeam> seam) {
  std::lock_guard lock(trust_mutex());
  trust_seam() = std::move(seam);
}

// Tries the number first, then the frame within 2 units, then the trimmed title, and stops at the
// first test that leaves one candidate. Two unnumbered candidates on the same frame, titled "Notes
// " and "Draft", with "Notes" wanted, give the first. The index means something only when the kind
// is Found.
CandidateMatch match_window_candidate(std::uint64_t number, const core::Rect& frame,
                                      const std::optional<std::string>& title,
                                      std::span<const WindowCandidate> candidates) {
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].number == number) return {CandidateMatch::Kind::Found, i};
  }
  std::vector<std::size_t> matches;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& c = candidates[i];
    // A candidate that has a number already failed the number test, so it is another window
    // however well its frame fits.
    if (c.number || !c.frame) continue;
    if (frames_within(*c.frame, frame, 2.0f)) matches.push_back(i);
  }
  if (matches.empty()) return {CandidateMatch::Kind::NotFound, 0};
  if (matches.size() == 1) return {CandidateMatch::Kind::Found, matches.front()};
  const auto wanted = title ? core::trim_white_space(*title) : std::string_view{};
  if (wanted.empty()) return {CandidateMatch::Kind::Ambiguous, 0};
  std::optional<std::size_t> kept;
  for (std::size_t i : matches) {
    const auto& t = candidates[i].title;
    if (!t || core::trim_white_space(*t) != wanted) continue;
    // Same frame and same title twice: nothing is left to tell them apart, so neither is chosen.
    if (kept) return {CandidateMatch::Kind::Ambiguous, 0};
    kept = i;
  }
  if (!kept) return {CandidateMatch::Kind::Ambiguous, 0};
  return {CandidateMatch::Kind::Found, *kept};
}

// The tolerance is inclusive and applies to position and size separately. A NaN in either
// rectangle makes the answer false.
bool frames_within(const core::Rect& a, const core::Rect& b, float tolerance) {
  return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance &&
         std::fabs(a.w - b.w) <= tolerance && std::fabs(a.h - b.h) <= tolerance;
}

// Stops at the target, or at two equal readings once the frame has left its old value. With width
// 800 before, 300 wanted and a window that refuses to go below 400, the readings 800, 800, 400,
// 400 end after three waits with 400. A failed reading does not end the loop, but the result is
// empty if the last one failed.
std::optional<core::Rect> settle_window_frame(const std::function<std::optional<core::Rect>()>& read,
                                              const core::Rect& target, const core::Rect& before,
                                              const Sleeper& sleep) {
  std::optional<core::Rect> current = read();
  // X requests are asynchronous: until the manager acts, readings show the old frame,
  // and two of them in a row say nothing about whether the window has settled.
  bool moved = current && *current != before;
  for (int wait = 0; wait < kSettleWaits; ++wait) {
    if (current && frames_within(*current, target, 1.0f)) break;
    sleep(kSettleStep);
    const std::optional<core::Rect> next = read();
    if (moved && current && next && *current == *next) {
      current = next;
      break;
    }
    if (next && *next != before) moved = true;
    current = next;
  }
  return current;
}

WindowResizeError request_error_to_resize_error(const capture::CaptureError& error) {
  using K = capture::CaptureError::Kind;
  switch (error.kind) {
    case K::WindowNotFound:
      return WindowResizeError::of(WindowResizeError::Kind::Gone);
    case K::PermissionDenied:
      return WindowResizeError::of(WindowResizeError::Kind::AccessibilityDenied);
    case K::Unsupported:
    case K::Backend:
      break;
  }
  // The backend's own text is preferred; the general message fills in when that text is empty.
  return WindowResizeError::refused(error.text.empty() ? error.message() : error.text);
}

ResizeResult<ResizeTarget> resolve_resize_target(capture::WindowServer& server, capture::WindowId window) {
  const auto d = server.find_window(window);
  if (!d) return std::unexpected(WindowResizeError::of(WindowResizeError::Kind::Gone));
  ResizeTarget t;
  t.title = d->name;
  t.frame = to_rect(d->bounds);
  t.pid = d->owner_pid;
  t.on_screen = d->on_screen;
  // Minimized is reported only for a window that is off screen, whatever the server's flag says
  // otherwise.
  t.minimized = !d->on_screen && d->minimized;
  t.decorations = d->decorations;
  t.wm_class = d->owner_name;
  return t;
}

ResizeResult<ResizeOutcome> resize_window_via_accessibility(capture::WindowServer& server,
                                                            capture::WindowId window,
                                                            const core::Rect& target,
                                                            const Sleeper& sleep) {
  using K = WindowResizeError::Kind;
  if (!accessibility_trusted()) return std::unexpected(WindowResizeError::of(K::AccessibilityDenied));
  // A pid X cannot tell (0) is still a live window: only a window the server no
  // longer knows is gone.
  const auto described = server.find_window(window);
  if (!described) return std::unexpected(WindowResizeError::of(K::Gone));

  // The application's windows: the XID is every window's number, so the window itself
  // is found by number; the others only keep the matcher honest.
  std::vector<WindowCandidate> candidates;
  candidates.push_back({described->number, described->name, to_rect(described->bounds)});
  if (described->owner_pid > 0) {
    for (const auto& w : server.list_onscreen_windows()) {
      if (w.number == window || w.owner_pid != static_cast<std::uint32_t>(described->owner_pid)) continue;
      candidates.push_back({w.number, std::nullopt, to_rect(w.bounds)});
    }
  }
  const auto match = match_window_candidate(window, to_rect(described->bounds), described->name, candidates);
  if (match.kind == CandidateMatch::Kind::NotFound) {
    return std::unexpected(WindowResizeError::of(described->on_screen ? K::NotFound : K::OffScreen));
  }
  if (match.kind == CandidateMatch::Kind::Ambiguous) return std::unexpected(WindowResizeError::of(K::Ambiguous));
  // Both states are turned away before any request is sent, so the window is left untouched.
  if (described->fullscreen) return std::unexpected(WindowResizeError::of(K::FullScreen));
  if (described->minimized) return std::unexpected(WindowResizeError::of(K::Minimized));

  const core::Rect before = to_rect(described->bounds);
  // One request carries the size, the position and the size again.
  const auto requested = server.move_resize_window(window, to_frame(target));
  // Only a vanished window ends here. After other failures the frame is still polled, because the
  // window may have moved all the same.
  if (!requested && requested.error().kind == capture::CaptureError::Kind::WindowNotFound) {
    return std::unexpected(WindowResizeError::of(K::Gone));
  }
  const auto read = [&]() -> std::optional<core::Rect> {
    if (auto d = server.find_window(window)) return to_rect(d->bounds);
    return std::nullopt;
  };
  const auto settled = settle_window_frame(read, target, before, sleep);
  if (requested) return ResizeOutcome{settled.value_or(before), before};
  log_target(kLogWindowResize)->info("window_resize: request for window {} failed: {}", window,
                                     requested.error().debug_string());
  // A change of more than 1 unit in position or size counts as success despite the error;
  // otherwise the request's error is returned.
  if (settled && !frames_within(*settled, before, 1.0f)) return ResizeOutcome{*settled, before};
  return std::unexpected(request_error_to_resize_error(requested.error()));
}

// Picks the screen with the largest overlap, and without any overlap the one whose centre is
// nearest. A rectangle from x 1800 to 2200 over screens 0 to 1920 and 1920 to 3840 overlaps them
// by 120 and 280, so at equal heights the second wins. The result is empty only when there are no
// screens.
std::optional<ScreenFrame> display_for_rect(const core::Rect& rect, std::span<const ScreenFrame> screens) {
  if (screens.empty()) return std::nullopt;
  std::size_t best = 0;
  float best_area = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const auto& f = screens[i].frame;
    const float ow = std::fmax(std::fmin(rect.x + rect.w, f.x + f.w) - std::fmax(rect.x, f.x), 0.0f);
    const float oh = std::fmax(std::fmin(rect.y + rect.h, f.y + f.h) - std::fmax(rect.y, f.y), 0.0f);
    const float area = ow * oh;
    // Not less, rather than greater, lets the later screen win a tie. The total order also gives
    // NaN a fixed place, where a plain comparison would be false.
    if (std::strong_order(area, best_area) != std::strong_ordering::less) {
      best = i;
      best_area = area;
    }
  }
  if (std::strong_order(best_area, 0.0f) == std::strong_ordering::greater) return screens[best];
  if (screens.size() == 1) return screens.front();
  const float cx = rect.x + rect.w * 0.5f;
  const float cy = rect.y + rect.h * 0.5f;
  std::size_t nearest = 0;
  float nearest_distance = std::numeric_limits<float>::infinity();
  bool first = true;
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const auto& f = screens[i].frame;
    const float dx = f.x + f.w * 0.5f - cx;
    const float dy = f.y + f.h * 0.5f - cy;
    const float distance = dx * dx + dy * dy;
    // Squared distances order the same way as real ones, so no root is needed. Here the earlier
    // screen keeps a tie.
    if (first || std::strong_order(distance, nearest_distance) == std::strong_ordering::less) {
      nearest = i;
      nearest_distance = distance;
      first = false;
    }
  }
  return screens[nearest];
}

// Centres a whole-number frame on the point, then pushes it inside the area. In an area from 0 to
// 1920, centre 1800 and width 400.4 give length 400 and start 1600, which is pulled back to 1520.
// A NaN or tiny size becomes 1, and a NaN centre lands on the low edge.
core::Rect place_frame_on_screen(const core::Rect& area, float cx, float cy, float width, float height) {
  const auto size = [](float v) { return std::isnan(v) ? 1.0f : std::fmax(1.0f, round_half_away(v)); };
  const float w = size(width);
  const float h = size(height);
  const auto axis = [](float start, float extent, float centre, float length) {
    const float lo = std::ceil(start);
    const float hi = std::floor(start + extent - length);
    // The frame does not fit: its start stays visible and the excess runs over the far edge.
    if (lo > hi) return lo;
    return std::fmin(std::fmax(round_half_away(centre - length / 2.0f), lo), hi);
  };
  return {axis(area.x, area.w, cx, w), axis(area.y, area.h, cy, h), w, h};
}

// Clamped at zero: a frame 10 wide with 6 on each side gives 0, not -2.
core::Rect inside_decorations(const core::Rect& visible_frame, const capture::FrameExtents& d) {
  return {visible_frame.x + d.left, visible_frame.y + d.top,
          std::fmax(visible_frame.w - d.left - d.right, 0.0f),
          std::fmax(visible_frame.h - d.top - d.bottom, 0.0f)};
}

}  // namespace brelvano::platform
