#pragma once

// The session's ink: strokes with their points, what they lie on, how long they
// stay, the limits that keep the store bounded, and the walk that tells a
// painter what is visible now. Guarded by the session mutex; no lock of its own.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "brelvano/core/color.hpp"
#include "brelvano/core/session_error.hpp"

namespace brelvano::core {

enum class InkTool : std::uint8_t { Pen = 0, Highlighter = 1, Arrow = 2, Laser = 3 };
enum class InkColor : std::uint8_t { Red = 0, Orange = 1, Yellow = 2, Green = 3, Blue = 4, White = 5 };

inline constexpr int kInkToolCount = 4;
inline constexpr int kInkColorCount = 6;

// "pen", "highlighter", "arrow", "laser".
std::string_view ink_tool_name(InkTool tool) noexcept;
std::optional<InkTool> ink_tool_from_name(std::string_view name) noexcept;
// "red", "orange", "yellow", "green", "blue", "white".
std::string_view ink_color_name(InkColor color) noexcept;
std::optional<InkColor> ink_color_from_name(std::string_view name) noexcept;

// The opaque sRGB colour each ink colour is painted in.
Rgba ink_color_rgba(InkColor color) noexcept;

struct InkToolState {
  float width = 4.0f;
  InkColor color = InkColor::Red;
  InkTool tool = InkTool::Pen;
  bool fading = true;

  friend bool operator==(const InkToolState&, const InkToolState&) = default;
};

// What a stroke lies on: one source's window or the whole canvas.
struct InkScope {
  enum class Kind : std::uint8_t { Canvas = 0, Source = 1 };
  Kind kind = Kind::Canvas;
  std::uint32_t source = 0;  // meaningful for Source only

  static constexpr InkScope canvas() noexcept { return {Kind::Canvas, 0}; }
  static constexpr InkScope of_source(std::uint32_t id) noexcept { return {Kind::Source, id}; }
  constexpr bool is_canvas() const noexcept { return kind == Kind::Canvas; }

  friend bool operator==(const InkScope&, const InkScope&) = default;
};

// x and y are fractions of the scope's rectangle; t is seconds since the
// stroke's first point.
struct InkPoint {
  float x = 0.0f;
  float y = 0.0f;
  float pressure = 1.0f;
  float t = 0.0f;

  friend bool operator==(const InkPoint&, const InkPoint&) = default;
};

struct InkStroke {
  std::vector<InkPoint> points;
  std::optional<double> endedAt;  // seconds since the program's start instant
  InkScope scope;
  std::uint32_t id = 0;
  float width = 0.0f;
  bool persistent = false;  // drawn with fading off and not with the laser
  InkTool tool = InkTool::Pen;
  InkColor color = InkColor::Red;

  friend bool operator==(const InkStroke&, const InkStroke&) = default;
};

struct InkStore {
  std::vector<InkStroke> strokes;  // oldest first
  std::uint32_t nextStrokeId = 0;  // the last id issued

  friend bool operator==(const InkStore&, const InkStore&) = default;
};

inline constexpr std::size_t kMaxStrokesPerScope = 500;
inline constexpr std::size_t kMaxStrokePoints = 20000;
inline constexpr std::size_t kLaserDropPoints = 10000;
inline constexpr double kInkFadeSeconds = 0.5;
inline constexpr float kLaserTailSeconds = 0.5f;

// The settings' fade delay made usable: not finite → 3, then clamped to 1..10.
float sanitize_fade_delay(float seconds) noexcept;

// Non-finite x or y → 0; pressure non-finite → 1, then clamped to 0..1; time
// non-finite or negative → 0.
InkPoint sanitize_ink_point(const InkPoint& point) noexcept;

struct BegunStroke {
  std::uint32_t id = 0;
  float width = 0.0f;
};

// Starts a stroke, first making room by dropping the scope's oldest strokes
// beyond 499. Callers prune first.
BegunStroke begin_stroke(InkStore& store, const InkToolState& tool, InkScope scope,
                         const InkPoint& first);

// Appends to the stroke being drawn. A laser at the cap drops its oldest half;
// any other stroke at the cap ignores further points. Fails with UnknownStroke
// (and changes nothing) when the stroke is unknown or has ended.
std::expected<void, SessionError> append_stroke_points(InkStore& store, std::uint32_t id,
                                                       std::span<const InkPoint> points);

std::expected<void, SessionError> end_stroke(InkStore& store, std::uint32_t id, double now);

// Removes the newest stroke that is not a laser stroke; returns its id.
std::optional<std::uint32_t> undo_last_stroke(InkStore& store);
void clear_strokes(InkStore& store);
void remove_source_strokes(InkStore& store, std::uint32_t source);

// 1 while drawing, for persistent strokes and during the delay (none for the
// laser); then fading to 0 over half a second.
float stroke_opacity(const InkStroke& stroke, double now, float fade_delay) noexcept;
void prune_faded_strokes(InkStore& store, double now, float fade_delay);

struct VisiblePoint {
  float x = 0.0f;  // painter pixels
  float y = 0.0f;
  float pressure = 1.0f;

  friend bool operator==(const VisiblePoint&, const VisiblePoint&) = default;
};

struct VisibleStroke {
  std::vector<VisiblePoint> points;
  std::uint32_t id = 0;
  Rgba rgba;
  float width = 0.0f;  // the stroke's width times the painter's scale
  float opacity = 1.0f;
  InkTool tool = InkTool::Pen;

  friend bool operator==(const VisibleStroke&, const VisibleStroke&) = default;
};

// The output of the visible-stroke walk, kept by a painter from frame to frame
// so that its point lists are reused instead of allocated again.
class VisibleStrokeBuffer {
 public:
  std::span<const VisibleStroke> strokes() const noexcept { return {slots_.data(), count_}; }
  std::size_t size() const noexcept { return count_; }

 private:
  friend void visible_strokes_into(const InkStore&, InkScope, double, float, float, float, float,
                                   VisibleStrokeBuffer&);
  std::vector<VisibleStroke> slots_;
  std::size_t count_ = 0;
};

// The strokes of the requested scope that are visible now, in store order,
// with points scaled to the painter's size; a laser keeps its last half second.
void visible_strokes_into(const InkStore& store, InkScope show, double now, float fade_delay,
                          float scale, float width, float height, VisibleStrokeBuffer& out);
std::vector<VisibleStroke> visible_strokes(const InkStore& store, InkScope show, double now,
                                           float fade_delay, float scale, float width,
                                           float height);

}  // namespace brelvano::core
