#pragma once

// The data model of one sharing session: its sources in canvas order, how they
// are arranged, their blur regions, the ink, the id counters and the small
// view state the canvas renderer keeps between frames. Plain data with
// operations; every operation checks everything before it changes anything,
// so a failed call leaves the session as it was.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelvano/core/ink.hpp"
#include "brelvano/core/layout_types.hpp"
#include "brelvano/core/lock_order.hpp"
#include "brelvano/core/session_error.hpp"

namespace brelvano::core {

enum class SessionStatus : std::uint8_t { Idle = 0, Live = 1, Paused = 2, Draft = 3 };
std::string_view session_status_name(SessionStatus status) noexcept;  // "idle", "live", ...
std::optional<SessionStatus> session_status_from_name(std::string_view name) noexcept;

enum class BlurStyle : std::uint8_t { Blur = 0, SolidFill = 1 };
inline constexpr std::array<std::string_view, 2> kBlurStyleNames = {"blur", "solidFill"};
std::string_view blur_style_name(BlurStyle style) noexcept;  // "blur", "solidFill"
std::optional<BlurStyle> blur_style_from_name(std::string_view name) noexcept;

enum class SourceStatusKind : std::uint8_t {
  Starting = 0,
  Live = 1,
  Minimized = 2,
  Closed = 3,
  PermissionDenied = 4,
  Error = 5,
};
// "starting", "live", "minimized", "closed", "permissionDenied", "error".
std::string_view source_status_name(SourceStatusKind kind) noexcept;
std::optional<SourceStatusKind> source_status_from_name(std::string_view name) noexcept;

struct SourceStatus {
  SourceStatusKind kind = SourceStatusKind::Starting;
  std::string message;  // for "error" only

  friend bool operator==(const SourceStatus&, const SourceStatus&) = default;
};

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

struct BlurRegion {
  std::uint32_t id = 0;
  std::uint32_t source = 0;
  Rect rectNormalized;  // 0..1 of the source window
  BlurStyle style = BlurStyle::Blur;

  friend bool operator==(const BlurRegion&, const BlurRegion&) = default;
};

struct SessionSource {
  std::uint32_t id = 0;
  std::optional<std::uint64_t> window;
  std::string appName;
  std::string title;
  std::vector<BlurRegion> blurRegions;
  SourceStatus status;
  std::optional<FrameSize> frameSize;
  std::optional<BlurStyle> wholeBlur;

  friend bool operator==(const SessionSource&, const SessionSource&) = default;
};

// A freeform rectangle, normalised to the layout area.
struct FreeformPlacement {
  Rect rect;
  std::uint32_t source = 0;

  friend bool operator==(const FreeformPlacement&, const FreeformPlacement&) = default;
};

// The arrangement to return to when a boost ends.
struct SavedBoost {
  LayoutKind layout = LayoutKind::AutoGrid;
  std::optional<std::uint32_t> focus;
  std::vector<FreeformPlacement> freeform;

  friend bool operator==(const SavedBoost&, const SavedBoost&) = default;
};

struct RelatedWindow {
  std::uint64_t window = 0;
  Rect frame;  // as the window list reports it

  friend bool operator==(const RelatedWindow&, const RelatedWindow&) = default;
};

// The other open windows of a source's application, and the source window's
// own frame when the list was taken (zero when unknown).
struct RelatedWindows {
  std::vector<RelatedWindow> windows;
  Rect sourceFrame;

  friend bool operator==(const RelatedWindows&, const RelatedWindows&) = default;
};

struct LayoutTransition {
  std::vector<AnimatedPlacement> current;  // last drawn
  std::vector<Placement> target;           // heading to
  double startedAt = 0.0;
  float duration = 0.2f;
  bool active = false;

  friend bool operator==(const LayoutTransition&, const LayoutTransition&) = default;
};

// While a transition runs: the placements it is heading to and those on screen.
struct DisplayCache {
  std::vector<Placement> target;
  std::vector<Placement> shown;

  friend bool operator==(const DisplayCache&, const DisplayCache&) = default;
};

inline constexpr std::size_t kMaxRemovedSources = 12;

struct SessionView {
  LayoutTransition transition;
  std::vector<SessionSource> removedSources;  // newest last, at most 12
  std::optional<DisplayCache> displayCache;

  friend bool operator==(const SessionView&, const SessionView&) = default;
};

inline constexpr std::size_t kMaxSources = 6;
inline constexpr std::size_t kMaxBlurRegionsPerSource = 16;
// Blur rectangles narrower or lower than this (in window fractions) are refused.
inline constexpr float kMinBlurExtent = 0.002f;
inline constexpr float kMinFreeformExtent = 0.02f;

// Every member of a session except its view state; plain data with value
// semantics, so that snapshots copy and compare it member by member.
struct SessionModel {
  SessionStatus status = SessionStatus::Idle;
  bool hasShared = false;
  std::uint32_t canvasWidth = 0;
  std::uint32_t canvasHeight = 0;
  std::vector<SessionSource> sources;
  std::size_t maxSources = kMaxSources;
  std::uint32_t nextSourceId = 0;      // the last id issued
  std::uint32_t nextBlurRegionId = 0;  // the last id issued
  LayoutKind layout = LayoutKind::AutoGrid;
  std::optional<std::uint32_t> focus;
  std::optional<std::uint32_t> boost;
  std::optional<std::uint32_t> activeSource;
  std::optional<SavedBoost> savedBoost;
  std::vector<FreeformPlacement> freeform;  // newest last, one per source at most
  std::vector<Placement> placements;        // last computed for publication
  std::optional<Rect> badge;                // last computed for publication
  InkToolState inkTool;
  InkStore ink;
  std::map<std::uint32_t, RelatedWindows> relatedWindows;
  std::optional<double> lastClickAt;
  bool animateLayout = true;

  friend bool operator==(const SessionModel&, const SessionModel&) = default;
};

struct Session : SessionModel {
  // The renderer's view state, behind a lock of its own so that a holder of a
  // shared reference can update it. Taken only while the session mutex is held.
  mutable RankedMutex<LockRank::session_view> viewMutex;
  mutable SessionView view;

  Session() = default;
  // Copies (snapshots) take the other session's view lock; the mutex itself is
  // never copied.
  Session(const Session& other);
  Session& operator=(const Session& other);
  Session(Session&& other) noexcept;
  Session& operator=(Session&& other) noexcept;

  // Deep equality of every member, the view state included; takes both view
  // locks, so it is for snapshots (tests, "a failed call changed nothing").
  friend bool operator==(const Session& a, const Session& b);
};

// The view state under its lock, for as long as this value lives.
class LockedSessionView {
 public:
  explicit LockedSessionView(const Session& session)
      : lock_(session.viewMutex), view_(session.view) {}
  SessionView& operator*() const noexcept { return view_; }
  SessionView* operator->() const noexcept { return &view_; }

 private:
  std::unique_lock<RankedMutex<LockRank::session_view>> lock_;
  SessionView& view_;
};

// An idle "autoGrid" session of the given canvas size with everything empty.
Session new_session(std::uint32_t canvas_width, std::uint32_t canvas_height);

struct InitialBlurRegion {
  Rect rect;  // normalised to the window
  BlurStyle style = BlurStyle::Blur;
};

std::expected<std::uint32_t, SessionError> add_session_source(
    Session& session, std::uint64_t window, std::string_view app_name, std::string_view title,
    std::span<const InitialBlurRegion> regions, std::optional<BlurStyle> whole_blur);

std::expected<SessionSource, SessionError> remove_session_source(Session& session,
                                                                 std::uint32_t id);

std::expected<void, SessionError> reorder_session_sources(Session& session,
                                                          std::span<const std::uint32_t> order);

// The boost after the call: boosting the boosted source again ends the boost.
std::expected<std::optional<std::uint32_t>, SessionError> boost_source(Session& session,
                                                                       std::uint32_t id);
void leave_boost(Session& session);
std::optional<std::uint32_t> main_source(const Session& session);
std::expected<std::optional<std::uint32_t>, SessionError> focus_session_source(
    Session& session, std::uint32_t id, bool toggle);

std::expected<void, SessionError> set_session_freeform_rect(Session& session, std::uint32_t id,
                                                            const Rect& rect);
// Inside the unit square, at least 0.02 on each side; never fails.
Rect normalize_freeform_rect(const Rect& rect) noexcept;

// The blur rectangle with its edges sorted and clamped into 0..1, or none when a
// number is not finite or the clamped width or height is below 0.002.
std::optional<Rect> normalize_blur_rect(const Rect& rect) noexcept;

std::expected<std::uint32_t, SessionError> add_session_blur_region(Session& session,
                                                                   std::uint32_t source,
                                                                   const Rect& rect,
                                                                   BlurStyle style);
std::expected<void, SessionError> update_session_blur_region(Session& session,
                                                             std::uint32_t region,
                                                             const Rect& rect,
                                                             std::optional<BlurStyle> style);
std::expected<void, SessionError> remove_session_blur_region(Session& session,
                                                             std::uint32_t region);

// Lookups by id, linear over at most six sources.
const SessionSource* find_session_source(const Session& session, std::uint32_t id) noexcept;
bool has_session_source(const Session& session, std::uint32_t id) noexcept;

}  // namespace brelvano::core
