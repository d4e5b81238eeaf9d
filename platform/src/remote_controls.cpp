// How the remote's controls answer the pointer, and where a dropped panel ends up.

#include <cmath>
#include <limits>

#include "brelvano/platform/remote_content.hpp"

namespace brelvano::platform {
namespace {

// Follows the pointer from press to release, turning it into model flags, a window drag or an
// action, and fits a dropped rectangle onto a screen. A press on the header records a drag start,
// and one on a button sets its pressed flag; leaving the button clears that flag, so release then
// finds nothing to do. The flags live in RemoteContent, and set_state restyles the control after
// changing them so that style and flags agree.
bool blur_without_target(const RemoteContent& content, std::uint8_t tag) noexcept {
  return tag == 2 && !(content.last_view && content.last_view->target.has_value());
}

// An empty optional leaves that flag as it is. An unknown tag changes nothing.
void set_state(RemoteContent& content, std::uint8_t tag, std::optional<bool> hovered, std::optional<bool> pressed) {
  if (tag == kTagMore) {
    if (hovered) content.more_hovered = *hovered;
    if (pressed) content.more_pressed = *pressed;
  } else if (auto* button = remote_button(content, tag)) {
    if (hovered) button->hovered = *hovered;
    if (pressed) button->pressed = *pressed;
  } else {
    return;
  }
  restyle_remote_control(content, tag);
}

bool is_pressed(const RemoteContent& content, std::uint8_t tag) noexcept {
  if (tag == kTagMore) return content.more_pressed;
  return tag < content.buttons.size() && content.buttons[tag].pressed;
}

}  // namespace

RemotePressMachine::Press RemotePressMachine::press(RemoteContent& content, std::uint8_t tag, RemotePoint in_window) {
  if (tag == kTagMore) return Press::OpenMenu;
  if (tag == kTagHeader) {
    // Kept in window coordinates until release, so the grabbed point can stay under the pointer.
    drag_start_ = in_window;
    return Press::StartDrag;
  }
  if (tag > 4 || blur_without_target(content, tag)) return Press::Nothing;
  set_state(content, tag, std::nullopt, true);
  return Press::Pressed;
}

void RemotePressMachine::enter(RemoteContent& content, std::uint8_t tag) {
  if (tag == kTagHeader) return;
  set_state(content, tag, true, std::nullopt);
}

void RemotePressMachine::leave(RemoteContent& content, std::uint8_t tag) {
  if (tag == kTagHeader) return;
  // The "More" button stays pressed while its menu is open; the menu's close clears it.
  set_state(content, tag, false, tag == kTagMore ? std::nullopt : std::optional(false));
}

// Shifts the window by how far the pointer has strayed from the grabbed point. With the origin at
// (100, 50), a press at (20, 10) and the pointer now at (25, 8), the result is (105, 48).
std::optional<RemotePoint> RemotePressMachine::drag_origin(RemotePoint origin, RemotePoint in_window) const {
  if (!drag_start_) return std::nullopt;
  return RemotePoint{origin.x + (in_window.x - drag_start_->x), origin.y + (in_window.y - drag_start_->y)};
}

RemotePressMachine::Release RemotePressMachine::release(RemoteContent& content, std::uint8_t tag,
                                                        RemotePoint in_control) {
  Release out;
  // Tested first, so ending a drag never triggers an action, whatever the tag.
  if (drag_start_) {
    drag_start_.reset();
    out.ended_drag = true;
    return out;
  }
  if (tag == kTagMore || !is_pressed(content, tag)) return out;
  set_state(content, tag, std::nullopt, false);
  const auto frame = remote_control_frame(tag);
  // The right and bottom edges are outside: on a 64-wide button an x of 63.9 counts and 64 does
  // not.
  if (frame && in_control.x >= 0 && in_control.x < frame->w && in_control.y >= 0 && in_control.y < frame->h) {
    out.action = remote_button_action(tag);
  }
  return out;
}

// Skips the pressed flag, so the model does not change.
std::optional<RemoteAction> RemotePressMachine::perform_press(const RemoteContent& content, std::uint8_t tag) {
  if (tag > 4 || blur_without_target(content, tag)) return std::nullopt;
  return remote_button_action(tag);
}

core::Rect clamp_rect_onto_screens(const core::Rect& rect, std::span<const core::Rect> screens) noexcept {
  if (screens.empty()) return rect;
  const core::Rect* chosen = nullptr;
  float best = 0.0f;
  for (const auto& s : screens) {
    const float w = std::fmax(std::fmin(rect.x + rect.w, s.x + s.w) - std::fmax(rect.x, s.x), 0.0f);
    const float h = std::fmax(std::fmin(rect.y + rect.h, s.y + s.h) - std::fmax(rect.y, s.y), 0.0f);
    const float overlap = w * h;
    // With >= a later screen wins a tie, such as a rectangle split evenly over two. Touching edges
    // give no overlap.
    if (overlap > 0.0f && (chosen == nullptr || overlap >= best)) {
      chosen = &s;
      best = overlap;
    }
  }
  // Entirely off-screen: the screen nearest to the rectangle's centre is taken, and the first one
  // wins a tie.
  if (chosen == nullptr) {
    const float cx = rect.x + rect.w / 2.0f;
    const float cy = rect.y + rect.h / 2.0f;
    float nearest = std::numeric_limits<float>::infinity();
    for (const auto& s : screens) {
      const float dx = std::fmax(std::fmax(s.x - cx, cx - (s.x + s.w)), 0.0f);
      const float dy = std::fmax(std::fmax(s.y - cy, cy - (s.y + s.h)), 0.0f);
      const float d = dx * dx + dy * dy;
      if (chosen == nullptr || d < nearest) {
        chosen = &s;
        nearest = d;
      }
    }
  }
  // The outer fmax wins, so a rectangle wider than the screen keeps its left edge visible. On a
  // screen from 0 to 1920, a 200-wide one at 1800 moves to 1720.
  const float x = std::fmax(std::fmin(rect.x, chosen->x + chosen->w - rect.w), chosen->x);
  const float y = std::fmax(std::fmin(rect.y, chosen->y + chosen->h - rect.h), chosen->y);
  return {std::round(x), std::round(y), rect.w, rect.h};
}

}  // namespace brelvano::platform
