/*
 * Turns the numbers of a finished window action into its reply: flags, a pixel ratio, a toast
 * level and a sentence, with a JSON form beside it and the command errors for actions that failed.
 * build_window_size_result compares the requested frame with the actual one, allowing 1 point of
 * difference, and picks the sentence by action. Results depend on the arguments alone, so no lock
 * is needed. The text helpers at the end also shape the log lines of the other window-size code.
 */
#include "runtime/window_size/window_size_result.hpp"

#include <fmt/format.h>

#include <cmath>

#include "brelvano/app/session_state.hpp"
#include "brelvano/core/message_forms.hpp"
#include "brelvano/core/numeric.hpp"

namespace brelvano::app {
namespace {

// std::round takes 2.5 to 3 and -2.5 to -3. A plain cast of NaN or of a value outside the
// integer's range would be undefined, hence the saturating one.
std::int64_t whole(double value) { return core::saturating_cast<std::int64_t>(std::round(value)); }

// The tighter axis decides. A cell of 1600 × 1200 and a frame of 1000 × 600 at scale 2 give
// 1600/2000 = 0.8 and 1200/1200 = 1, so the result is 0.8.
float result_ratio_at(float cw, float ch, const core::Rect& frame, float scale) {
  const float pw = frame.w * scale;
  const float ph = frame.h * scale;
  // Written as negated comparisons so that NaN is caught along with zero and negative sizes,
  // before the division.
  if (!(pw > 0.0f) || !(ph > 0.0f)) return 0.0f;
  return std::fmin(cw / pw, ch / ph);
}

// A NaN difference counts as off.
bool size_off(const core::Rect& r, const core::Rect& a) {
  return !(std::fabs(r.w - a.w) <= 1.0f) || !(std::fabs(r.h - a.h) <= 1.0f);
}

std::string shape_note(float cw, float ch, const core::Rect& a) {
  // Keeps zero, tiny and non-finite sizes out of the divisions. If one value fails, d stays 1 and
  // the note says 100% off.
  const auto usable = [](float v) { return std::isfinite(v) && v > 0.5f; };
  float d = 1.0f;
  // A 1600 × 900 cell against an 800 × 600 window gives 1.778 / 1.333 - 1, about 0.333, shown as
  // 33%.
  if (usable(cw) && usable(ch) && usable(a.w) && usable(a.h)) d = std::fabs((cw / ch) / (a.w / a.h) - 1.0f);
  // Anything smaller would round to 0%, which would read oddly as a deviation.
  if (d < 0.005f) return "Its shape matches the cell.";
  return fmt::format("Its shape is {} off the cell's.", percent_text(d));
}

}  // namespace

std::string debug_f32(float v) {
  std::string text = core::format_f32_plain(v);
  // Turns 3 into 3.0; NaN and infinities get no suffix.
  if (std::isfinite(v) && text.find('.') == std::string::npos) text += ".0";
  return text;
}

WindowSizeResult build_window_size_result(std::uint32_t source, std::string_view label, WindowSizeAction action,
                                          const FitTarget& requested, float cw, float ch, float s,
                                          const core::Rect& a) {
  const core::Rect& r = requested.frame;
  WindowSizeResult out;
  out.source = source;
  out.action = action;
  out.requested = r;
  out.actual = a;
  out.exact = std::fabs(r.x - a.x) <= 1.0f && std::fabs(r.y - a.y) <= 1.0f && std::fabs(r.w - a.w) <= 1.0f &&
              std::fabs(r.h - a.h) <= 1.0f;
  // Looks at the size only, unlike exact. A window with the right size but 5 points away is not
  // exact, yet still gets the success message of a fit or restore.
  const bool off = size_off(r, a);
  out.pixel_ratio = action == WindowSizeAction::Restore ? 0.0f : result_ratio_at(cw, ch, a, s);
  // The tolerance is one point expressed in pixels. At scale 2, a width of 800 against a 1601
  // pixel cell is off by 1 pixel and passes; both axes must.
  out.one_to_one =
      action == WindowSizeAction::Sharpest && std::fabs(a.w * s - cw) <= s && std::fabs(a.h * s - ch) <= s;
  const std::string actual_size = size_text(a.w, a.h);
  const std::string asked_size = size_text(r.w, r.h);
  // The default for all actions; the branches that reached their goal lower it to Info.
  out.level = ToastLevel::Warn;
  switch (action) {
    case WindowSizeAction::FitToCell:
      if (!off) {
        out.level = ToastLevel::Info;
        out.message = fmt::format("{} now has the shape of its cell. Persistent ink on it was cleared.", label);
      } else {
        out.message =
            fmt::format("{} only went to {} (asked for {}). {}", label, actual_size, asked_size, shape_note(cw, ch, a));
      }
      break;
    case WindowSizeAction::Sharpest:
      if (out.one_to_one) {
        out.level = ToastLevel::Info;
        out.message = fmt::format("{} is now 1:1: one window pixel per shared pixel.", label);
      } else if (off || requested.reaches_one_to_one) {
        // Also covers a size within tolerance of a 1:1 target that still misses the cell: at scale
        // 1, a target of 1600 for a cell of 1600.6 and a window of 1599 differ by 1 and by 1.6.
        out.message = fmt::format("{} only went to {} (asked for {}), so it isn't exactly 1:1: shown at {} to viewers.",
                                  label, actual_size, asked_size, percent_text(out.pixel_ratio));
      } else if (requested.pixel_ratio > 1.0f) {
        // A requested ratio above 1, such as 1.25, means the cell has more pixels than the window
        // could supply. The percentage shown comes from the actual frame, not from the requested
        // one.
        out.message = fmt::format(
            "{} can't be 1:1 on this screen: its cell needs a bigger window than fits. It's now the largest that "
            "fits, shown at {} to viewers.",
            label, percent_text(out.pixel_ratio));
      } else {
        out.message = fmt::format(
            "{} can't be 1:1: its cell is smaller than a window can be. It's now as small as it goes, shown at {} to "
            "viewers.",
            label, percent_text(out.pixel_ratio));
      }
      break;
    case WindowSizeAction::Restore:
      if (!off) {
        out.level = ToastLevel::Info;
        out.message = fmt::format("{} is back to its original size.", label);
      } else {
        out.message = fmt::format("{} only went back to {} (it was {}).", label, actual_size, asked_size);
      }
      break;
  }
  return out;
}

std::string window_size_result_json(const WindowSizeResult& r) {
  std::string out = "{\"source\":" + std::to_string(r.source) + ',';
  // This helper and serialize_level_field get no key from here, so they have to write their own
  // along with the value.
  serialize_fit_action(out, r.action);
  out += ",\"requested\":";
  write_rect(out, r.requested);
  out += ",\"actual\":";
  write_rect(out, r.actual);
  out += r.exact ? ",\"exact\":true" : ",\"exact\":false";
  out += r.one_to_one ? ",\"oneToOne\":true" : ",\"oneToOne\":false";
  out += ",\"pixelRatio\":";
  write_f32(out, r.pixel_ratio);
  out += ',';
  serialize_level_field(out, r.level);
  out += ",\"message\":";
  // The message contains the source's label, so it needs JSON escaping.
  write_json_string(out, r.message);
  out += '}';
  return out;
}

// `who` lands in the middle of the sentence, so it may be a window's label or a phrase such as
// "your windows".
CommandError accessibility_denied_error(std::string_view who) {
  return {ErrorCode::AccessibilityDenied,
          fmt::format("Brelvano needs Accessibility permission to resize {}. Turn Brelvano on in System Settings > "
                      "Privacy & Security > Accessibility.",
                      who)};
}

CommandError window_resize_error_message(std::string_view label, const platform::WindowResizeError& error) {
  using K = platform::WindowResizeError::Kind;
  switch (error.kind()) {
    case K::AccessibilityDenied:
      return accessibility_denied_error(label);
    case K::Gone:
      return {ErrorCode::NotFound, fmt::format("{}'s window is gone.", label)};
    case K::Other:
      return CommandError::internal(fmt::format("Can't resize {}: {}", label, error.detail()));
    // The remaining kinds, Minimized and OffScreen among them, share the sentence below, which
    // adds the final period to message().
    default:
      break;
  }
  return CommandError::invalid_argument(fmt::format("Can't resize {}: {}.", label, error.message()));
}

CommandError session_ended_error() {
  return CommandError::invalid_argument("The session ended, so the window was left as it is.");
}

CommandError no_display_error() { return CommandError::internal("no display found for the window"); }

std::string size_text(float width, float height) {
  return fmt::format("{}\u00d7{}", whole(width), whole(height));
}

// 100 × the ratio in single precision, like the ratio itself: 0.005f is 0.5 % and shows as 1 %.
std::string percent_text(float ratio) { return fmt::format("{}%", whole(100.0f * ratio)); }

std::string rect_debug(const core::Rect& r) {
  // Doubled braces are fmt's escape for literal ones.
  return fmt::format("Rect {{ x: {}, y: {}, w: {}, h: {} }}", debug_f32(r.x), debug_f32(r.y), debug_f32(r.w),
                     debug_f32(r.h));
}

}  // namespace brelvano::app
