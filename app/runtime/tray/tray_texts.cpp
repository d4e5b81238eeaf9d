/*
 * Turns the call, session, capture and window state into the strings and enabled flags a menu
 * shows, and parses a front item's id back into its source id. tray_menu_texts fills the whole set
 * by calling the three narrower builders. Nothing is kept between calls, so equal inputs give
 * equal texts. front_entry writes its ids with the same kFrontIdPrefix that parse_front_id strips,
 * so the two must change together.
 */
#include "runtime/tray/tray_texts.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "brelvano/core/text.hpp"

namespace brelvano::app {

ScreenshotMenuTexts screenshot_menu_texts(const CaptureState& state) {
  constexpr const char* kAllow = "Allow screenshots for 5 minutes";
  if (state.allowance_secs_left) {
    // Widening to 64 bits before adding 59 keeps a large count from wrapping. 61 seconds give 120
    // / 60 = 2 minutes; 0 seconds give 59 / 60 = 0, which max lifts to 1.
    const std::uint64_t minutes = std::max<std::uint64_t>(1, (std::uint64_t{*state.allowance_secs_left} + 59) / 60);
    return {fmt::format("Screenshots allowed, {} min left", minutes), "Hide again now", true};
  }
  if (state.capturable || !state.reason) return {"Visible in screenshots", kAllow, false};
  switch (*state.reason) {
    case CaptureReason::Always:
      return {"Hidden from screenshots", kAllow, true};
    case CaptureReason::Call:
      return {"Hidden from screenshots during this call", kAllow, true};
    case CaptureReason::Presenter:
      return {"Hidden from screenshots while you present", kAllow, true};
  }
  // Reached only when the reason holds a value outside the three cases.
  return {"Visible in screenshots", kAllow, false};
}

std::string call_status_text(const CallState& call) {
  if (!call.inCall) return "No call detected";
  if (!call.app || core::is_blank(call.app->name)) return "On a call";
  return fmt::format("On a {} call", call.app->name);
}

FrontEntry front_entry(const FrontSource& source) {
  std::string name(core::trim_white_space(source.app_name));
  if (name.empty()) name = "Window";
  std::string title(core::trim_white_space(source.title));
  if (core::count_scalars(title) > kFrontTitleMaxChars) {
    // Trimming again after the cut drops a blank that would otherwise stand before the ellipsis.
    title = std::string(core::trim_white_space(core::cut_to_scalars(title, kFrontTitleMaxChars - 1))) + "…";
  }
  return {fmt::format("{}{}", kFrontIdPrefix, source.id), title.empty() ? name : fmt::format("{}: {}", name, title)};
}

std::optional<std::uint32_t> parse_front_id(std::string_view id) {
  if (!id.starts_with(kFrontIdPrefix)) return std::nullopt;
  std::string_view digits = id.substr(kFrontIdPrefix.size());
  // from_chars takes no '+', and would take a '-': one '+' is allowed, then digits alone.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Digits alone can still overflow: 4294967296 comes back as an out-of-range error.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

TrayMenuTexts tray_menu_texts(const TrayMenuInputs& inputs) {
  using core::SessionStatus;
  TrayMenuTexts texts;
  texts.status = call_status_text(inputs.call);
  // Idle stands in for a missing status in the comparisons; the enabled flags and the front list
  // also test inputs.status itself.
  const auto status = inputs.status.value_or(SessionStatus::Idle);
  texts.sharing = status == SessionStatus::Live ? "Pause" : "Go Live";
  texts.sharing_enabled =
      inputs.status && (status == SessionStatus::Live || status == SessionStatus::Paused || status == SessionStatus::Draft);
  texts.remote = inputs.remote_shown ? "Hide remote" : "Show remote";
  texts.remote_enabled = inputs.status && (status == SessionStatus::Live || status == SessionStatus::Paused);
  texts.screenshots = screenshot_menu_texts(inputs.capture);
  if (inputs.status && status != SessionStatus::Idle) {
    texts.front.reserve(inputs.sources.size());
    for (const auto& source : inputs.sources) texts.front.push_back(front_entry(source));
  }
  return texts;
}

}  // namespace brelvano::app
