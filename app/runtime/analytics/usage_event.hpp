#pragma once

// The closed set of usage events the program can record. Every member is one
// of a fixed list of values, so nothing personal can slip into an event: the
// only free text is the two normalised versions of "update_installed".

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "brelvano/app/command_error.hpp"
#include "brelvano/core/ink.hpp"
#include "brelvano/core/json_fwd.hpp"
#include "brelvano/core/layout_types.hpp"

namespace brelvano::app::analytics {

enum class StepName : std::uint8_t { Welcome, UsageStats, Permission };
enum class PermissionKind : std::uint8_t { ScreenRecording, Accessibility };
enum class DurationBucket : std::uint8_t { UnderOneMinute, OneToFive, FiveToFifteen, FifteenToSixty, OverSixty };
enum class WindowCountBucket : std::uint8_t { One, Two, Three, FourToSix };
// The four layouts in the order of core::LayoutKind.
enum class LayoutName : std::uint8_t { AutoGrid, FocusFilmstrip, FollowActive, Freeform };
enum class AddedVia : std::uint8_t { Click, AddHidden, Combo };
enum class FeatureName : std::uint8_t {
  BlurRegion,
  WholeBlur,
  InkPen,
  InkHighlighter,
  InkArrow,
  InkLaser,
  FitAll,
  AutoFit,
  BringToFront,
  HideApp,
  HideWindow,
  ComboSaved,
  ComboStarted,
  ThemeChanged,
  FollowDrop,
  RemoteUsed,
  HotkeyUsed,
};
// The kind of a hot-key action, without its source number or combo id.
enum class HotkeyName : std::uint8_t {
  Undo,
  ClearInk,
  Pause,
  FocusSource,
  NextLayout,
  OpenPicker,
  Focus,
  ToggleRemote,
  Combo,
};
enum class AppFamily : std::uint8_t { Zoom, Meet, Teams, Slack, Webex, Discord, Facetime, Other };

inline constexpr std::array<std::string_view, 3> kStepNames = {"welcome", "usage_stats", "permission"};
inline constexpr std::array<std::string_view, 2> kPermissionKindNames = {"screen_recording", "accessibility"};
inline constexpr std::array<std::string_view, 5> kDurationBucketNames = {"<1m", "1-5m", "5-15m", "15-60m",
                                                                         ">60m"};
inline constexpr std::array<std::string_view, 4> kWindowCountBucketNames = {"1", "2", "3", "4-6"};
inline constexpr std::array<std::string_view, 4> kLayoutNames = {"auto_grid", "focus_filmstrip", "follow_active",
                                                                 "freeform"};
inline constexpr std::array<std::string_view, 3> kAddedViaNames = {"click", "add_hidden", "combo"};
inline constexpr std::array<std::string_view, 17> kFeatureNames = {
    "blur_region", "whole_blur",    "ink_pen",       "ink_highlighter", "ink_arrow",  "ink_laser",
    "fit_all",     "auto_fit",      "bring_to_front", "hide_app",       "hide_window", "combo_saved",
    "combo_started", "theme_changed", "follow_drop",  "remote_used",    "hotkey_used"};
inline constexpr std::array<std::string_view, 9> kHotkeyNames = {
    "undo", "clear_ink", "pause", "focus_source", "next_layout", "open_picker", "focus", "toggle_remote", "combo"};
inline constexpr std::array<std::string_view, 8> kAppFamilyNames = {"zoom",    "meet",    "teams",    "slack",
                                                                    "webex",   "discord", "facetime", "other"};

static_assert(kFeatureNames.size() == static_cast<std::size_t>(FeatureName::HotkeyUsed) + 1);
static_assert(kHotkeyNames.size() == static_cast<std::size_t>(HotkeyName::Combo) + 1);
static_assert(kAppFamilyNames.size() == static_cast<std::size_t>(AppFamily::Other) + 1);
static_assert(kErrorCodeNames.size() == static_cast<std::size_t>(ErrorCode::Internal) + 1);

// The 15 events, one struct each, in the order of UsageEvent below.
struct AppLaunched {
  friend bool operator==(const AppLaunched&, const AppLaunched&) = default;
};
struct OnboardingStep {
  StepName step = StepName::Welcome;
  friend bool operator==(const OnboardingStep&, const OnboardingStep&) = default;
};
struct OnboardingCompleted {
  friend bool operator==(const OnboardingCompleted&, const OnboardingCompleted&) = default;
};
struct PermissionGranted {
  PermissionKind permission = PermissionKind::ScreenRecording;
  friend bool operator==(const PermissionGranted&, const PermissionGranted&) = default;
};
struct PermissionDenied {
  PermissionKind permission = PermissionKind::ScreenRecording;
  friend bool operator==(const PermissionDenied&, const PermissionDenied&) = default;
};
struct DraftStarted {
  friend bool operator==(const DraftStarted&, const DraftStarted&) = default;
};
struct WentLive {
  friend bool operator==(const WentLive&, const WentLive&) = default;
};
struct Paused {
  friend bool operator==(const Paused&, const Paused&) = default;
};
struct SessionEnded {
  DurationBucket duration = DurationBucket::UnderOneMinute;
  std::optional<WindowCountBucket> max_windows;  // none: no window was ever shown
  LayoutName layout = LayoutName::AutoGrid;
  friend bool operator==(const SessionEnded&, const SessionEnded&) = default;
};
struct LayoutChanged {
  LayoutName layout = LayoutName::AutoGrid;
  friend bool operator==(const LayoutChanged&, const LayoutChanged&) = default;
};
struct WindowAdded {
  AddedVia via = AddedVia::Click;
  friend bool operator==(const WindowAdded&, const WindowAdded&) = default;
};
struct FeatureUsed {
  FeatureName feature = FeatureName::BlurRegion;
  std::optional<HotkeyName> hotkey;  // only with HotkeyUsed
  friend bool operator==(const FeatureUsed&, const FeatureUsed&) = default;
};
struct CallDetected {
  AppFamily app_family = AppFamily::Other;
  friend bool operator==(const CallDetected&, const CallDetected&) = default;
};
struct UpdateInstalled {
  std::string from;  // "major.minor.patch"
  std::string to;
  friend bool operator==(const UpdateInstalled&, const UpdateInstalled&) = default;
};
struct Error {
  ErrorCode code = ErrorCode::Internal;
  friend bool operator==(const Error&, const Error&) = default;
};

using UsageEvent = std::variant<AppLaunched, OnboardingStep, OnboardingCompleted, PermissionGranted, PermissionDenied,
                                DraftStarted, WentLive, Paused, SessionEnded, LayoutChanged, WindowAdded, FeatureUsed,
                                CallDetected, UpdateInstalled, Error>;
static_assert(std::variant_size_v<UsageEvent> == 15);

inline constexpr std::array<std::string_view, 15> kUsageEventNames = {
    "app_launched", "onboarding_step", "onboarding_completed", "permission_granted", "permission_denied",
    "draft_started", "went_live",      "paused",               "session_ended",      "layout_changed",
    "window_added", "feature_used",    "call_detected",        "update_installed",   "error"};

// The event's "event" name ("session_ended").
std::string_view usage_event_name(const UsageEvent& event);

// {"event": name, member: "value", ...}: every value a string, an absent optional member
// left out, keys in ascending byte order (nlohmann's object keeps them sorted).
nlohmann::json usage_event_to_json(const UsageEvent& event);

// Conveniences for the places that record.
LayoutName layout_name(core::LayoutKind kind);
// "ink_pen" plus the tool's position.
FeatureName ink_feature(core::InkTool tool);
inline FeatureUsed feature_used(FeatureName feature) { return FeatureUsed{feature, std::nullopt}; }
inline FeatureUsed hotkey_used(HotkeyName hotkey) { return FeatureUsed{FeatureName::HotkeyUsed, hotkey}; }

// The family of a calling application's name: ASCII letters lower-cased, then the first of
// zoom, meet, teams, slack, webex, discord, facetime found anywhere in it, else other.
AppFamily app_family_of(std::string_view app_name);

// 16 bytes as a lower-case UUID version 4 ("xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx").
std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes);

// The argument `event` of `track_event`: a JSON object tagged by "event", one of
// "onboarding_step" {step}, "onboarding_completed" (extra members ignored) or "error" {code}.
// The error is the reader's, whose text the dispatcher's argument error quotes.
core::JsonReadResult<UsageEvent> read_client_event(const nlohmann::json& value);

}  // namespace brelvano::app::analytics
