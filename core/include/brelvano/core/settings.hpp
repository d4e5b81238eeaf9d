#pragma once

// The user's settings record, kept in settings.json: members, defaults, JSON
// form and validation. Loading, storing and applying belong to the callers.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelvano/core/color.hpp"
#include "brelvano/core/hotkeys.hpp"
#include "brelvano/core/json_fwd.hpp"
#include "brelvano/core/theme.hpp"

namespace brelvano::core {

enum class OutputResolution : std::uint8_t { P720, P1080, P1440 };
inline constexpr std::array<std::string_view, 3> kOutputResolutionNames{"720p", "1080p", "1440p"};

// The canvas corner that holds the badge.
enum class BadgePosition : std::uint8_t { TopLeft, TopRight, BottomLeft, BottomRight };
inline constexpr std::array<std::string_view, 4> kBadgePositionNames{"topLeft", "topRight",
                                                                     "bottomLeft", "bottomRight"};

enum class AppTheme : std::uint8_t { Light, Dark, System };
inline constexpr std::array<std::string_view, 3> kAppThemeNames{"light", "dark", "system"};

// Whether the program's own windows hide from capture: "automatic" while a
// call is on or the Presenter is open, "always", "never".
enum class CaptureMode : std::uint8_t { Automatic, Always, Never };
inline constexpr std::array<std::string_view, 3> kCaptureModeNames{"automatic", "always", "never"};

// The value string of an enumeration value.
[[nodiscard]] constexpr std::string_view enum_name(OutputResolution v) {
  return kOutputResolutionNames[static_cast<std::size_t>(v)];
}
[[nodiscard]] constexpr std::string_view enum_name(BadgePosition v) {
  return kBadgePositionNames[static_cast<std::size_t>(v)];
}
[[nodiscard]] constexpr std::string_view enum_name(AppTheme v) {
  return kAppThemeNames[static_cast<std::size_t>(v)];
}
[[nodiscard]] constexpr std::string_view enum_name(CaptureMode v) {
  return kCaptureModeNames[static_cast<std::size_t>(v)];
}

// The default accent colour, #1e8e5a.
inline constexpr Rgba kDefaultAccentColor{30, 142, 90, 255};

// Members in JSON and array-form order.
struct Settings {
  std::uint32_t schemaVersion = 1;
  OutputResolution outputResolution = OutputResolution::P1440;
  std::uint32_t frameRate = 30;  // valid: 30 or 60
  CanvasTheme canvasTheme = default_canvas_theme();
  std::optional<CanvasTheme> customTheme;
  bool badgeEnabled = true;
  BadgePosition badgePosition = BadgePosition::TopRight;
  std::uint32_t padding = 16;  // px of a 1080-high canvas; valid: 0, 8, 16, 32
  bool showWindowTitles = false;
  bool drawCursor = true;
  bool clickHighlight = true;
  float fadeDelaySecs = 3.0f;  // valid: 1..=10
  bool fadingInk = true;
  Hotkeys hotkeys = default_hotkeys();
  bool launchAtLogin = false;
  AppTheme appTheme = AppTheme::System;
  Rgba accentColor = kDefaultAccentColor;
  bool checkForUpdates = true;
  std::optional<bool> usageStats;  // none: never asked
  bool startWithSharingOff = true;
  bool highlightSharedWindows = true;
  bool restoreWindowSizes = true;
  bool autoFitWindows = false;
  bool showWindowTools = true;
  bool openPresenterOnCall = true;
  bool keepRunningInMenuBar = true;
  bool showFloatingRemote = true;
  bool liveNudge = true;
  std::uint32_t shareGuideShown = 0;
  std::vector<std::string> hiddenApps;
  bool hideNonWorkApps = true;
  std::vector<std::string> shownApps;
  bool openPresenterAtLaunch = true;
  bool sourcesNoticeDone = false;
  std::string sourcesNoticeShownOn;  // "YYYY-MM-DD" or empty
  CaptureMode captureMode = CaptureMode::Automatic;

  bool operator==(const Settings&) const = default;
};

[[nodiscard]] Settings default_settings();

struct CanvasSize {
  std::uint32_t width;
  std::uint32_t height;
  bool operator==(const CanvasSize&) const = default;
};
// 1280x720, 1920x1080, 2560x1440.
[[nodiscard]] CanvasSize canvas_size(OutputResolution resolution);

struct SettingsError {
  enum class Kind : std::uint8_t { FrameRate, Padding, FadeDelay, FocusSourceCount, Theme };
  Kind kind;
  std::uint64_t count = 0;  // FrameRate, Padding, FocusSourceCount
  float fadeDelay = 0.0f;   // FadeDelay
  std::optional<ThemeError> theme;

  // "frameRate must be 30 or 60, got 45", "padding must be one of 0, 8, 16,
  // 32, got 12", "fadeDelaySecs must be within 1..=10, got 0.5",
  // "hotkeys.focusSource must have 6 entries, got 5", "canvasTheme: <theme>".
  [[nodiscard]] std::string message() const;
};

// frameRate, padding, fadeDelaySecs, focusSource count, canvasTheme, then
// customTheme when present; the first failure is returned.
[[nodiscard]] std::expected<void, SettingsError> validate_settings(const Settings& settings);

// Reads a record (object or array form; missing members take defaults).
// Only forms are checked; ranges are validate_settings'. accentColor and
// captureMode (alias "hideFromCapture": true = automatic, false = never)
// never fail: what they cannot read gives their defaults.
[[nodiscard]] JsonReadResult<Settings> deserialize_settings_value(const Json& value);

// The record as text: every member in order, absent optionals as null.
// Indented for settings.json (no final newline), compact for Studio.
[[nodiscard]] std::string serialize_settings(const Settings& settings, JsonLayout layout);

// The record as an in-memory object (floats widened, colours as text).
[[nodiscard]] Json settings_to_json(const Settings& settings);

// Writer for JsonWriter / JsonValueBuilder.
template <class W>
void write_settings(W& w, const Settings& s) {
  auto list = [&](const std::vector<std::string>& values) {
    w.begin_array();
    for (const auto& v : values) {
      w.value_string(v);
    }
    w.end_array();
  };
  w.begin_object();
  w.key("schemaVersion");
  w.value_u32(s.schemaVersion);
  w.key("outputResolution");
  w.value_string(enum_name(s.outputResolution));
  w.key("frameRate");
  w.value_u32(s.frameRate);
  w.key("canvasTheme");
  write_canvas_theme(w, s.canvasTheme);
  w.key("customTheme");
  if (s.customTheme) {
    write_canvas_theme(w, *s.customTheme);
  } else {
    w.value_null();
  }
  w.key("badgeEnabled");
  w.value_bool(s.badgeEnabled);
  w.key("badgePosition");
  w.value_string(enum_name(s.badgePosition));
  w.key("padding");
  w.value_u32(s.padding);
  w.key("showWindowTitles");
  w.value_bool(s.showWindowTitles);
  w.key("drawCursor");
  w.value_bool(s.drawCursor);
  w.key("clickHighlight");
  w.value_bool(s.clickHighlight);
  w.key("fadeDelaySecs");
  w.value_f32(s.fadeDelaySecs);
  w.key("fadingInk");
  w.value_bool(s.fadingInk);
  w.key("hotkeys");
  write_hotkeys(w, s.hotkeys);
  w.key("launchAtLogin");
  w.value_bool(s.launchAtLogin);
  w.key("appTheme");
  w.value_string(enum_name(s.appTheme));
  w.key("accentColor");
  write_color(w, s.accentColor);
  w.key("checkForUpdates");
  w.value_bool(s.checkForUpdates);
  w.key("usageStats");
  if (s.usageStats) {
    w.value_bool(*s.usageStats);
  } else {
    w.value_null();
  }
  w.key("startWithSharingOff");
  w.value_bool(s.startWithSharingOff);
  w.key("highlightSharedWindows");
  w.value_bool(s.highlightSharedWindows);
  w.key("restoreWindowSizes");
  w.value_bool(s.restoreWindowSizes);
  w.key("autoFitWindows");
  w.value_bool(s.autoFitWindows);
  w.key("showWindowTools");
  w.value_bool(s.showWindowTools);
  w.key("openPresenterOnCall");
  w.value_bool(s.openPresenterOnCall);
  w.key("keepRunningInMenuBar");
  w.value_bool(s.keepRunningInMenuBar);
  w.key("showFloatingRemote");
  w.value_bool(s.showFloatingRemote);
  w.key("liveNudge");
  w.value_bool(s.liveNudge);
  w.key("shareGuideShown");
  w.value_u32(s.shareGuideShown);
  w.key("hiddenApps");
  list(s.hiddenApps);
  w.key("hideNonWorkApps");
  w.value_bool(s.hideNonWorkApps);
  w.key("shownApps");
  list(s.shownApps);
  w.key("openPresenterAtLaunch");
  w.value_bool(s.openPresenterAtLaunch);
  w.key("sourcesNoticeDone");
  w.value_bool(s.sourcesNoticeDone);
  w.key("sourcesNoticeShownOn");
  w.value_string(s.sourcesNoticeShownOn);
  w.key("captureMode");
  w.value_string(enum_name(s.captureMode));
  w.end_object();
}

}  // namespace brelvano::core
