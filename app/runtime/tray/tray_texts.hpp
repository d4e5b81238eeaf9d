#pragma once

// The menu-bar menu's item table: its ids and fixed texts, and the rules that
// turn the call state, the session, the floating remote's visibility and the
// capture state into the texts and enabled flags its changing items show.
// Plain data and pure functions.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelvano/core/session.hpp"
#include "runtime/call/call_runtime.hpp"
#include "runtime/capture_exclusion.hpp"

namespace brelvano::app {

inline constexpr LogTarget kTrayLog{"brelvano_app_lib::runtime::tray"};

namespace tray_item {
inline constexpr const char* kOpen = "open";
inline constexpr const char* kStatus = "status";
inline constexpr const char* kSharing = "sharing";
inline constexpr const char* kRemote = "remote";
inline constexpr const char* kFront = "front";
inline constexpr const char* kFrontNone = "front:none";
inline constexpr const char* kShotsStatus = "shotsStatus";
inline constexpr const char* kScreenshots = "screenshots";
inline constexpr const char* kQuit = "quit";
}  // namespace tray_item

inline constexpr std::string_view kFrontIdPrefix = "front:";
// A front entry's title is shown whole up to this many characters.
inline constexpr std::size_t kFrontTitleMaxChars = 40;

struct ScreenshotMenuTexts {
  std::string status;
  std::string action;
  bool action_enabled = false;
  bool operator==(const ScreenshotMenuTexts&) const = default;
};

// The screenshot rows for a capture state; an allowance shows its minutes left, rounded up, at
// least 1.
ScreenshotMenuTexts screenshot_menu_texts(const CaptureState& state);

// "No call detected", "On a call" or "On a {} call".
std::string call_status_text(const CallState& call);

struct FrontSource {
  std::uint32_t id = 0;
  std::string app_name;
  std::string title;
};

struct FrontEntry {
  std::string id;
  std::string text;
  bool operator==(const FrontEntry&) const = default;
};

// One entry per source: "front:{id}" and "{app}: {title}" (the title cut to 39 characters and
// "…" past 40; "Window" for a blank application name; the name alone for a blank title).
FrontEntry front_entry(const FrontSource& source);

// The source id of a "front:" item: one leading '+' and decimal digits up to 4294967295; none
// for anything else ("front:none", "front:-7", "front:", an overflow).
std::optional<std::uint32_t> parse_front_id(std::string_view id);

struct TrayMenuInputs {
  CallState call;
  std::optional<core::SessionStatus> status;  // none: no application state
  std::vector<FrontSource> sources;           // the session's, in its order
  bool remote_shown = false;
  CaptureState capture;
};

// Everything one refresh sets, in the values the items take.
struct TrayMenuTexts {
  std::string status;
  std::string sharing;
  bool sharing_enabled = false;
  std::string remote;
  bool remote_enabled = false;
  ScreenshotMenuTexts screenshots;
  std::vector<FrontEntry> front;  // empty: the disabled "No shared windows"
  bool operator==(const TrayMenuTexts&) const = default;
};

TrayMenuTexts tray_menu_texts(const TrayMenuInputs& inputs);

}  // namespace brelvano::app
