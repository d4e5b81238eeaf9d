/*
 * Holds the rules for user settings: their defaults, the canvas size for a resolution, reading
 * from JSON, range checks and writing back. Reading and checking are separate steps.
 * deserialize_settings_value accepts values of the right form, and validate_settings then refuses
 * numbers and themes outside the permitted sets, so a caller that takes stored JSON needs both, in
 * that order. The two writers hand the same settings to write_settings and differ only in what
 * they produce, text or a JSON value.
 */
#include "brelvano/core/settings.hpp"

#include <fmt/format.h>

#include <cmath>

#include "brelvano/core/json_read.hpp"
#include "brelvano/core/json_write.hpp"
#include "brelvano/core/message_forms.hpp"

namespace brelvano::core {

Settings default_settings() { return Settings{}; }

// Works only while the enumerators are numbered from 0 in steps of one: 0 gives 1280x720, 1 gives
// 1920x1080 and 2 gives 2560x1440. Reordering them changes the sizes without any compile error.
CanvasSize canvas_size(OutputResolution resolution) {
  const auto i = static_cast<std::uint32_t>(resolution);
  return CanvasSize{1280 + 640 * i, 720 + 360 * i};
}

// `count` carries the offending number for the frame rate, padding and hotkey entry cases. The
// delay has its own float field, and a theme error nests the theme's own message.
std::string SettingsError::message() const {
  switch (kind) {
    case Kind::FrameRate:
      return fmt::format("frameRate must be 30 or 60, got {}", count);
    case Kind::Padding:
      return fmt::format("padding must be one of 0, 8, 16, 32, got {}", count);
    case Kind::FadeDelay:
      return fmt::format("fadeDelaySecs must be within 1..=10, got {}",
                         format_f32_plain(fadeDelay));
    case Kind::FocusSourceCount:
      return fmt::format("hotkeys.focusSource must have 6 entries, got {}", count);
    case Kind::Theme:
      return fmt::format("canvasTheme: {}", theme ? theme->message() : std::string());
  }
  return {};
}

// Stops at the first rule that fails, so the error describes one problem even when several values
// are wrong.
std::expected<void, SettingsError> validate_settings(const Settings& s) {
  using Kind = SettingsError::Kind;
  if (s.frameRate != 30 && s.frameRate != 60) {
    return std::unexpected(SettingsError{Kind::FrameRate, s.frameRate, 0.0f, std::nullopt});
  }
  if (s.padding != 0 && s.padding != 8 && s.padding != 16 && s.padding != 32) {
    return std::unexpected(SettingsError{Kind::Padding, s.padding, 0.0f, std::nullopt});
  }
  // Written as a negated range so that NaN is refused too: both comparisons are false for it,
  // while a test for below 1 or above 10 would let it through.
  if (!(s.fadeDelaySecs >= 1.0f && s.fadeDelaySecs <= 10.0f)) {
    return std::unexpected(SettingsError{Kind::FadeDelay, 0, s.fadeDelaySecs, std::nullopt});
  }
  if (s.hotkeys.focusSource.size() != 6) {
    return std::unexpected(
        SettingsError{Kind::FocusSourceCount, s.hotkeys.focusSource.size(), 0.0f, std::nullopt});
  }
  if (auto theme = validate_canvas_theme(s.canvasTheme); !theme) {
    return std::unexpected(SettingsError{Kind::Theme, 0, 0.0f, theme.error()});
  }
  // An absent custom theme is valid; one that is present must pass the same checks as the canvas
  // theme.
  if (s.customTheme) {
    if (auto theme = validate_canvas_theme(*s.customTheme); !theme) {
      return std::unexpected(SettingsError{Kind::Theme, 0, 0.0f, theme.error()});
    }
  }
  return {};
}

namespace {

// A boolean is accepted as well as a name: true reads as Automatic and false as Never. Anything
// else that is not a known name becomes Automatic, so this member cannot make the whole settings
// record fail.
JsonReadResult<CaptureMode> read_capture_mode_leniently(const Json& value) {
  if (value.is_boolean()) {
    return value.get<bool>() ? CaptureMode::Automatic : CaptureMode::Never;
  }
  return read_enum<CaptureMode>(value, kCaptureModeNames).value_or(CaptureMode::Automatic);
}

// An unreadable colour gives the default accent instead of an error, so a bad accent does not cost
// the user the other settings.
JsonReadResult<Rgba> read_accent_color_leniently(const Json& value) {
  return read_color(value).value_or(kDefaultAccentColor);
}

}  // namespace

JsonReadResult<Settings> deserialize_settings_value(const Json& value) {
  Settings s;
  // Applied to each member below, so that a document lacking some of them, or even an empty
  // object, can still be read; `s` starts out with the default values.
  constexpr auto D = MemberPresence::Defaulted;
  auto output_resolution = [](const Json& v) {
    return read_enum<OutputResolution>(v, kOutputResolutionNames);
  };
  auto badge_position = [](const Json& v) {
    return read_enum<BadgePosition>(v, kBadgePositionNames);
  };
  auto app_theme = [](const Json& v) { return read_enum<AppTheme>(v, kAppThemeNames); };
  auto custom_theme = [](const Json& v) { return read_nullable(v, read_canvas_theme); };
  auto usage_stats = [](const Json& v) { return read_nullable(v, read_bool); };

  RecordReader r("Settings");
  // Numbers are read here without range checks. A frameRate of 45 passes this step and is refused
  // only by validate_settings.
  r.member("schemaVersion", D, s.schemaVersion, read_u32)
      .member("outputResolution", D, s.outputResolution, output_resolution)
      .member("frameRate", D, s.frameRate, read_u32)
      .member("canvasTheme", D, s.canvasTheme, read_canvas_theme)
      .member("customTheme", D, s.customTheme, custom_theme)
      .member("badgeEnabled", D, s.badgeEnabled, read_bool)
      .member("badgePosition", D, s.badgePosition, badge_position)
      .member("padding", D, s.padding, read_u32)
      .member("showWindowTitles", D, s.showWindowTitles, read_bool)
      .member("drawCursor", D, s.drawCursor, read_bool)
      .member("clickHighlight", D, s.clickHighlight, read_bool)
      .member("fadeDelaySecs", D, s.fadeDelaySecs, read_f32)
      .member("fadingInk", D, s.fadingInk, read_bool)
      .member("hotkeys", D, s.hotkeys, read_hotkeys)
      .member("launchAtLogin", D, s.launchAtLogin, read_bool)
      .member("appTheme", D, s.appTheme, app_theme)
      .member("accentColor", D, s.accentColor, read_accent_color_leniently)
      .member("checkForUpdates", D, s.checkForUpdates, read_bool)
      .member("usageStats", D, s.usageStats, usage_stats)
      .member("startWithSharingOff", D, s.startWithSharingOff, read_bool)
      .member("highlightSharedWindows", D, s.highlightSharedWindows, read_bool)
      .member("restoreWindowSizes", D, s.restoreWindowSizes, read_bool)
      .member("autoFitWindows", D, s.autoFitWindows, read_bool)
      .member("showWindowTools", D, s.showWindowTools, read_bool)
      .member("openPresenterOnCall", D, s.openPresenterOnCall, read_bool)
      .member("keepRunningInMenuBar", D, s.keepRunningInMenuBar, read_bool)
      .member("showFloatingRemote", D, s.showFloatingRemote, read_bool)
      .member("liveNudge", D, s.liveNudge, read_bool)
      .member("shareGuideShown", D, s.shareGuideShown, read_u32)
      .member("hiddenApps", D, s.hiddenApps, read_string_list)
      .member("hideNonWorkApps", D, s.hideNonWorkApps, read_bool)
      .member("shownApps", D, s.shownApps, read_string_list)
      .member("openPresenterAtLaunch", D, s.openPresenterAtLaunch, read_bool)
      .member("sourcesNoticeDone", D, s.sourcesNoticeDone, read_bool)
      .member("sourcesNoticeShownOn", D, s.sourcesNoticeShownOn, read_string)
      .member("captureMode", D, s.captureMode, read_capture_mode_leniently)
      .alias("hideFromCapture");
  return read_record(r, value, s);
}

std::string serialize_settings(const Settings& settings, JsonLayout layout) {
  JsonWriter writer(layout);
  write_settings(writer, settings);
  return writer.take();
}

Json settings_to_json(const Settings& settings) {
  JsonValueBuilder builder;
  write_settings(builder, settings);
  return builder.take();
}

}  // namespace brelvano::core
