/*
 * Merges the damage lists of frames and turns capture errors, stop reasons and permission states
 * into text. Merging keeps a list within a fixed number of rectangles by trading precision for
 * size, and the result still covers what either frame changed. Errors have two text forms, a
 * sentence and a compact debug form, and the debug form of a stop reason embeds that of its error.
 */
#include "brelvano/capture/types.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

namespace brelvano::capture {
namespace {

// Quotes a text the way the debug form of a string reads: "a \"b\"".
std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    // Quotes and backslashes are the characters escaped; others, line breaks included, pass
    // through as they are.
    if (c == '"' || c == '\\') {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

// Adds the changes of an undelivered earlier frame to those of the frame replacing it. A missing
// list means changed everywhere, so if either side has none, the result has none; an empty list
// means no change.
void unite_frame_damage(FrameDamage& into, const FrameDamage& earlier) {
  if (!into) return;
  if (!earlier) {
    into.reset();
    return;
  }
  std::vector<FrameRect>& rects = *into;
  // May allocate. FrameSlot::store reserves room beforehand because it calls this under its lock
  // from a noexcept function.
  rects.insert(rects.end(), earlier->begin(), earlier->end());
  // The smallest rectangle around both, with the far edges summed in 64 bits so they cannot wrap.
  // {0, 0, 10, 10} and {20, 0, 10, 10} give {0, 0, 30, 10}.
  const auto unite = [](const FrameRect& a, const FrameRect& b) {
    const std::uint64_t x0 = std::min(a.x, b.x);
    const std::uint64_t y0 = std::min(a.y, b.y);
    const std::uint64_t x1 = std::max(std::uint64_t{a.x} + a.width, std::uint64_t{b.x} + b.width);
    const std::uint64_t y1 = std::max(std::uint64_t{a.y} + a.height, std::uint64_t{b.y} + b.height);
    return FrameRect{static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0),
                     static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)};
  };
  const auto area = [](const FrameRect& r) { return std::uint64_t{r.width} * r.height; };
  // Empty rectangles go first, as they would use up the limit and stretch a union for nothing.
  std::erase_if(rects, [&](const FrameRect& r) { return area(r) == 0; });
  // Each pass merges the pair whose union adds the least area, and so shortens the list by one.
  // Two 10x10 squares 5 apart in x unite to 150, a growth of -50; with a gap of 10 between them
  // they unite to 300, a growth of 100.
  while (rects.size() > kMaxFrameDamageRects) {
    std::size_t best_i = 0, best_j = 1;
    std::int64_t best = INT64_MAX;
    for (std::size_t i = 0; i < rects.size(); ++i) {
      for (std::size_t j = i + 1; j < rects.size(); ++j) {
        // Overlapping pairs grow least (negative): they merge first.
        const std::int64_t growth = static_cast<std::int64_t>(area(unite(rects[i], rects[j]))) -
                                    static_cast<std::int64_t>(area(rects[i])) -
                                    static_cast<std::int64_t>(area(rects[j]));
        if (growth < best) {
          best = growth;
          best_i = i;
          best_j = j;
        }
      }
    }
    rects[best_i] = unite(rects[best_i], rects[best_j]);
    // best_j is always above best_i, so the erase leaves the merged rectangle in place.
    rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(best_j));
  }
}

std::string CaptureError::message() const {
  switch (kind) {
    case Kind::PermissionDenied:
      return "screen recording permission not granted";
    case Kind::WindowNotFound:
      return fmt::format("window {} not found or no longer shareable", window);
    case Kind::Unsupported:
      return fmt::format("unsupported: {}", text);
    case Kind::Backend:
      return fmt::format("capture backend error: {}", text);
  }
  return {};
}

std::string CaptureError::debug_string() const {
  switch (kind) {
    case Kind::PermissionDenied:
      return "PermissionDenied";
    case Kind::WindowNotFound:
      return fmt::format("WindowNotFound({})", window);
    case Kind::Unsupported:
      return fmt::format("Unsupported({})", quoted(text));
    case Kind::Backend:
      return fmt::format("Backend({})", quoted(text));
  }
  return {};
}

std::string debug_string(const StopReason& reason) {
  if (std::holds_alternative<WindowClosed>(reason)) {
    return "WindowClosed";
  }
  if (std::holds_alternative<PermissionLost>(reason)) {
    return "PermissionLost";
  }
  // Whatever is left is read as a StopError, so a new alternative needs its own branch above or
  // std::get throws.
  return fmt::format("Error({})", std::get<StopError>(reason).error.debug_string());
}

std::string_view to_json_string(PermissionState state) noexcept {
  switch (state) {
    case PermissionState::Granted:
      return "granted";
    case PermissionState::Denied:
      return "denied";
    case PermissionState::NotRequired:
      return "notRequired";
    case PermissionState::RestartRequired:
      return "restartRequired";
  }
  // A value outside the enumerators reads as denied, the cautious answer.
  return "denied";
}

std::string_view debug_string(PermissionState state) noexcept {
  switch (state) {
    case PermissionState::Granted:
      return "Granted";
    case PermissionState::Denied:
      return "Denied";
    case PermissionState::NotRequired:
      return "NotRequired";
    case PermissionState::RestartRequired:
      return "RestartRequired";
  }
  return "Denied";
}

}  // namespace brelvano::capture
