/*
 * Checks the JSON form of the settings record, the hotkeys record inside it, and the range checks.
 * Reading and validating are separate stages: a frameRate of 45 reads without error and is refused
 * by validate_settings. Missing members take defaults and wrong types are mostly errors, but
 * captureMode and accentColor quietly fall back to their defaults. The written form is held to a
 * stored text, so member order and number format are part of what is tested.
 */
#include "brelvano/core/settings.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "brelvano/core/json.hpp"
#include "brelvano/core/json_write.hpp"
#include "json_text.hpp"
#include "brelvano_test_paths.hpp"

namespace brelvano::core {
namespace {

// Goes through reading alone, without range checks, so a successful result may still fail
// validate_settings.
JsonReadResult<Settings> read(const std::string& text) {
  return deserialize_settings_value(parse(text));
}

std::string golden(const char* name) {
  // Binary mode keeps line ends as stored, which a byte-for-byte comparison needs. A missing file
  // yields empty text, and the comparison then fails.
  std::ifstream in(std::string(BRELVANO_TEST_DATA_DIR) + "/tests/data/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(SettingsJson, GoldenDefaultFile) {
  const std::string text = serialize_settings(default_settings(), JsonLayout::Indented);
  EXPECT_EQ(text, golden("default-settings.json"));
  EXPECT_TRUE(text.starts_with("{\n  \"schemaVersion\": 1,\n  \"outputResolution\": \"1440p\",\n"));
  // The text ends at the closing brace with no newline after it, and the stored file must match
  // that.
  EXPECT_TRUE(text.ends_with("\"captureMode\": \"automatic\"\n}"));
  for (const char* part : {"\"fadeDelaySecs\": 3.0,", "\"customTheme\": null,",
                           "\"usageStats\": null,", "\"hiddenApps\": [],"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
  // The compact form is the same text without the layout white space.
  std::string stripped;
  // White space may be dropped outside strings but not within them. A quote after a backslash does
  // not end a string; looking back one character presumes that no string ends in a backslash.
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' && (i == 0 || text[i - 1] != '\\')) in_string = !in_string;
    if (in_string || (c != ' ' && c != '\n')) stripped.push_back(c);
  }
  EXPECT_EQ(serialize_settings(default_settings(), JsonLayout::Compact), stripped);
}

TEST(SettingsJson, WriteThenReadGivesEqualRecord) {
  Settings s = default_settings();
  s.customTheme = theme_presets()[3];
  s.customTheme->cellFill = Rgba{1, 2, 3, 4};
  s.customTheme->backgroundImage =
      BackgroundImage{std::string(64, 'b') + ".png", ImageFit::Contain, 0.25f};
  s.customTheme->overlay = Overlay{"o", OverlayPlacement::BehindWindows, 0.1f};
  s.usageStats = false;
  // 1.1f has no exact decimal of two digits behind it, so the writer must give enough digits for
  // the same float to come back.
  s.fadeDelaySecs = 1.1f;
  // Duplicates, outer spaces, quotes and backslashes must all survive: the list is neither trimmed
  // nor made unique.
  s.hiddenApps = {"a", " b ", "a", "\u00e9\"\\"};
  s.sourcesNoticeShownOn = "2026-01-02";
  s.captureMode = CaptureMode::Never;
  s.badgePosition = BadgePosition::BottomLeft;
  // A fully transparent black differs from opaque black in its alpha alone, so this fails if alpha
  // is lost in the text.
  s.accentColor = Rgba{0, 0, 0, 0};
  for (JsonLayout layout : {JsonLayout::Indented, JsonLayout::Compact}) {
    auto back = read(serialize_settings(s, layout));
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, s);
  }
  auto from_value = deserialize_settings_value(settings_to_json(s));
  ASSERT_TRUE(from_value.has_value());
  EXPECT_EQ(*from_value, s);
}

TEST(SettingsJson, EmptyFormsAndPartialRecords) {
  EXPECT_EQ(read("{}").value(), default_settings());
  EXPECT_EQ(read("[]").value(), default_settings());
  EXPECT_TRUE(validate_settings(default_settings()).has_value());
  // Member names are case-sensitive. FrameRate counts as unknown and is ignored, and the default
  // of 30 stands.
  EXPECT_EQ(read(R"({"FrameRate": 60})").value().frameRate, 30u);
  Settings only = read(R"({"frameRate": 60})").value();
  EXPECT_EQ(only.frameRate, 60u);
  // With the one changed member put back, equality shows that the others kept their defaults.
  only.frameRate = 30;
  EXPECT_EQ(only, default_settings());
  // An array fills the members by position: schemaVersion, outputResolution, frameRate. The
  // members after its end take defaults.
  Settings arr = read(R"([1, "720p", 60])").value();
  EXPECT_EQ(arr.outputResolution, OutputResolution::P720);
  EXPECT_EQ(arr.frameRate, 60u);
  // The array form of the whole record reads back; one element more is a length error.
  auto ordered =
      nlohmann::ordered_json::parse(serialize_settings(default_settings(), JsonLayout::Compact));
  // The array form depends on member order, which the ordered JSON type preserves; the plain one
  // would sort the names.
  nlohmann::ordered_json elements = nlohmann::ordered_json::array();
  for (const auto& [name, value] : ordered.items()) elements.push_back(value);
  ASSERT_EQ(elements.size(), 36u);
  EXPECT_EQ(read(elements.dump()).value(), default_settings());
  // Element 37 has no member to go to. Unlike an unknown name in an object, it is an error.
  elements.push_back(0);
  EXPECT_EQ(read(elements.dump()).error().kind, JsonReadErrorKind::Length);
  for (const char* other : {"null", "5", "\"x\"", "true"}) {
    EXPECT_EQ(read(other).error().kind, JsonReadErrorKind::Type) << other;
  }
}

TEST(SettingsJson, AliasAndLenientMembers) {
  // hideFromCapture sets captureMode: true gives Automatic, false gives Never, and mode names work
  // as well. An unknown name or a wrong type gives Automatic without an error. A mode may also be
  // an object with one member, but its value must be null, so {"never": 1} falls back.
  struct Case {
    const char* json;
    CaptureMode mode;
  } modes[] = {
      {R"({"hideFromCapture": true})", CaptureMode::Automatic},
      {R"({"hideFromCapture": false})", CaptureMode::Never},
      {R"({"hideFromCapture": "always"})", CaptureMode::Always},
      {R"({"captureMode": "sometimes"})", CaptureMode::Automatic},
      {R"({"captureMode": 3})", CaptureMode::Automatic},
      {R"({"captureMode": null})", CaptureMode::Automatic},
      {R"({"captureMode": {"never": null}})", CaptureMode::Never},
      {R"({"captureMode": {"never": 1}})", CaptureMode::Automatic},
  };
  for (const auto& c : modes) {
    auto s = read(c.json);
    ASSERT_TRUE(s.has_value()) << c.json;
    EXPECT_EQ(s->captureMode, c.mode) << c.json;
  }
  // Each spelling is valid alone. Together they are an error, even for members that otherwise
  // forgive bad values.
  auto both = read(R"({"captureMode": "always", "hideFromCapture": true})");
  ASSERT_FALSE(both.has_value());
  EXPECT_EQ(both.error().kind, JsonReadErrorKind::DuplicateMember);
  EXPECT_EQ(both.error().message, "duplicate field `captureMode`");
  // A bad frameRate sorts between the two spellings and is reported first.
  EXPECT_EQ(read(R"({"captureMode": 1, "frameRate": -1, "hideFromCapture": true})").error().kind,
            JsonReadErrorKind::OutOfRange);

  for (const char* accent : {R"("red")", "12", "null", "[]", R"({"a": 1})", R"("#12")"}) {
    auto s = read(std::string(R"({"accentColor": )") + accent + "}");
    ASSERT_TRUE(s.has_value()) << accent;
    EXPECT_EQ(s->accentColor, kDefaultAccentColor) << accent;
  }
  // The short form doubles each digit, and an opaque colour is written back in lower case with six
  // digits and no alpha.
  Settings white = read(R"({"accentColor": "#FFF"})").value();
  EXPECT_NE(serialize_settings(white, JsonLayout::Compact).find(R"("accentColor":"#ffffff")"),
            std::string::npos);
}

TEST(SettingsJson, MemberKinds) {
  // Some near misses: 30.0 is a float where an integer is needed, 4294967296 is 2^32 and so one
  // too large for 32 bits, and appTheme names two variants at once. canvasTheme may not be null,
  // while customTheme may be null but not empty.
  for (const char* bad :
       {R"({"outputResolution": "4k"})", R"({"frameRate": 30.0})", R"({"frameRate": -30})",
        R"({"frameRate": 4294967296})", R"({"usageStats": "yes"})", R"({"hiddenApps": null})",
        R"({"hiddenApps": "x"})", R"({"shownApps": [1]})", R"({"hotkeys": null})",
        R"({"badgeEnabled": 1})", R"({"fadeDelaySecs": "3"})", R"({"canvasTheme": null})",
        R"({"sourcesNoticeShownOn": null})", R"({"shareGuideShown": -0})",
        R"({"appTheme": {"dark": null, "light": null}})", R"({"customTheme": {}})"}) {
    EXPECT_FALSE(read(bad).has_value()) << bad;
  }
  EXPECT_EQ(read(R"({"outputResolution": "4k"})").error().kind, JsonReadErrorKind::UnknownVariant);
  EXPECT_EQ(read(R"({"outputResolution": {"1080p": null}})").value().outputResolution,
            OutputResolution::P1080);
  EXPECT_FALSE(read(R"({"usageStats": null})").value().usageStats.has_value());
  EXPECT_EQ(read(R"({"usageStats": true})").value().usageStats, std::optional<bool>(true));
  EXPECT_EQ(read(R"({"hiddenApps": [" a", "a", ""]})").value().hiddenApps,
            (std::vector<std::string>{" a", "a", ""}));
  // 1e39 exceeds the float maximum of about 3.4e38 and becomes infinity without a read error.
  // validate_settings is the stage that refuses it.
  EXPECT_TRUE(std::isinf(read(R"({"fadeDelaySecs": 1e39})").value().fadeDelaySecs));
  // An integer is accepted for a float member, though a float is not accepted for an integer one.
  EXPECT_EQ(read(R"({"fadeDelaySecs": 10})").value().fadeDelaySecs, 10.0f);
  EXPECT_FALSE(read(R"({"customTheme": null})").value().customTheme.has_value());
  EXPECT_EQ(read(R"({"autoHideSensitive": false})").value(), default_settings());
}

TEST(Hotkeys, Reading) {
  EXPECT_EQ(read_hotkeys(parse("{}")).value(), default_hotkeys());
  EXPECT_EQ(read_hotkeys(parse("[]")).value(), default_hotkeys());
  // focusBoost is a second name for focusActive. Giving both is a duplicate, and the error also
  // fails the settings record around it.
  Hotkeys boost = read_hotkeys(parse(R"({"focusBoost": "Ctrl+Alt+B"})")).value();
  EXPECT_EQ(boost.focusActive, "Ctrl+Alt+B");
  boost.focusActive = default_hotkeys().focusActive;
  EXPECT_EQ(boost, default_hotkeys());
  EXPECT_EQ(read_hotkeys(parse(R"({"focusActive": "a", "focusBoost": "b"})")).error().kind,
            JsonReadErrorKind::DuplicateMember);
  EXPECT_FALSE(read(R"({"hotkeys": {"focusActive": "a", "focusBoost": "b"}})").has_value());
  // The list with nine elements fails because the record has eight members; an empty focusSource
  // by itself would be read.
  for (const char* bad : {R"({"undo": 5})", R"({"undo": null})", R"({"undo": true})",
                          R"({"focusSource": null})", R"({"focusSource": "Ctrl+1"})",
                          R"(["a", "b", "c", [], "d", "e", "f", "g", "h"])", "null"}) {
    EXPECT_FALSE(read_hotkeys(parse(bad)).has_value()) << bad;
  }
  EXPECT_EQ(read_hotkeys(parse(R"({"undo": ""})")).value().undo, "");
  EXPECT_EQ(read_hotkeys(parse(R"({"Undo": "x"})")).value(), default_hotkeys());
  Hotkeys one = read_hotkeys(parse(R"(["Ctrl+U"])")).value();
  EXPECT_EQ(one.undo, "Ctrl+U");
  EXPECT_EQ(one.clearInk, "Ctrl+Alt+C");
  // Reading accepts three entries. The required count of six is left to validate_settings.
  EXPECT_EQ(read_hotkeys(parse(R"({"focusSource": ["a", "b", "c"]})")).value().focusSource.size(),
            3u);
  JsonWriter w;
  write_hotkeys(w, default_hotkeys());
  // This fixes the member order, which is also the order of the array form, and shows that the
  // field is written as focusActive.
  EXPECT_EQ(
      w.str(),
      R"({"undo":"Ctrl+Alt+Z","clearInk":"Ctrl+Alt+C","pause":"Ctrl+Alt+P",)"
      R"("focusSource":["Ctrl+Alt+1","Ctrl+Alt+2","Ctrl+Alt+3","Ctrl+Alt+4","Ctrl+Alt+5","Ctrl+Alt+6"],)"
      R"("nextLayout":"Ctrl+Alt+]","openPicker":"Ctrl+Alt+S","focusActive":"Ctrl+Alt+F","toggleRemote":"Ctrl+Alt+R"})");
  EXPECT_EQ(read_hotkeys(hotkeys_to_json(default_hotkeys())).value(), default_hotkeys());
}

TEST(ValidateSettings, ChecksInOrderWithTheirTexts) {
  // Gives the validation text, or an empty string when the record passes. The JSON must at least
  // be readable, since the result is dereferenced.
  auto message = [](const std::string& json) {
    auto s = read(json);
    EXPECT_TRUE(s.has_value()) << json;
    auto v = validate_settings(*s);
    return v ? std::string() : v.error().message();
  };
  // The first failing check decides the text, in the order frameRate, padding, fadeDelaySecs,
  // focusSource. The bounds 1 and 10 are themselves allowed, and floats are printed briefly, as 11
  // and not 11.0.
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"frameRate": 45})", "frameRate must be 30 or 60, got 45"},
      {R"({"frameRate": 60, "padding": 0})", ""},
      {R"({"padding": 32})", ""},
      {R"({"padding": 12})", "padding must be one of 0, 8, 16, 32, got 12"},
      {R"({"frameRate": 45, "padding": 12})", "frameRate must be 30 or 60, got 45"},
      {R"({"fadeDelaySecs": 1})", ""},
      {R"({"fadeDelaySecs": 10})", ""},
      {R"({"fadeDelaySecs": 0.5})", "fadeDelaySecs must be within 1..=10, got 0.5"},
      {R"({"fadeDelaySecs": 11})", "fadeDelaySecs must be within 1..=10, got 11"},
      {R"({"fadeDelaySecs": 1e39})", "fadeDelaySecs must be within 1..=10, got inf"},
      {R"({"fadeDelaySecs": -1e39})", "fadeDelaySecs must be within 1..=10, got -inf"},
      {R"({"hotkeys": {"focusSource": ["a", "b", "c", "d", "e"]}})",
       "hotkeys.focusSource must have 6 entries, got 5"},
      {R"({"hotkeys": {"focusSource": ["a", "b", "c", "d", "e", "f", "g"]}})",
       "hotkeys.focusSource must have 6 entries, got 7"},
      {R"({"hotkeys": {"focusSource": []}, "fadeDelaySecs": 0})",
       "fadeDelaySecs must be within 1..=10, got 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message(c.json), c.message) << c.json;
  }
  Settings s = default_settings();
  // The default canvasTheme stays valid here, so the error comes from customTheme. Its text still
  // begins with canvasTheme, a prefix that both themes share.
  s.customTheme = default_canvas_theme();
  s.customTheme->overlay =
      Overlay{std::string(64, '0') + ".png", OverlayPlacement::AboveWindows, 2.0f};
  EXPECT_EQ(validate_settings(s).error().message(),
            "canvasTheme: overlay.opacity must be within 0..=1, got 2");
  // Now both themes are bad, and the gradient in canvasTheme is reported, so that theme is checked
  // before customTheme.
  s.canvasTheme.background =
      LinearGradientBackground{{}, {}, std::numeric_limits<float>::infinity()};
  EXPECT_EQ(validate_settings(s).error().message(),
            "canvasTheme: the gradient angle must be a finite number");
  // NaN is below no bound and above none, so the check has to refuse whatever is not within the
  // range. It also comes before both themes, which are still bad.
  s.fadeDelaySecs = std::nanf("");
  EXPECT_EQ(validate_settings(s).error().kind, SettingsError::Kind::FadeDelay);
}

// Each canvas is 16:9, with the number in the name as its height: 720 * 16 / 9 = 1280.
TEST(CanvasSize, PerResolution) {
  EXPECT_EQ(canvas_size(OutputResolution::P720), (CanvasSize{1280, 720}));
  EXPECT_EQ(canvas_size(OutputResolution::P1080), (CanvasSize{1920, 1080}));
  EXPECT_EQ(canvas_size(OutputResolution::P1440), (CanvasSize{2560, 1440}));
}

}  // namespace
}  // namespace brelvano::core
