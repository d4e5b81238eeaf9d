/*
 * Pins the text forms of usage events: their JSON, their names, the value tables behind them, the
 * UUID layout and the events a client may send in. The earlier tests build typed values and
 * compare them with literal strings; the last two go the other way and parse JSON with
 * read_client_event. Layout enumerators double as indexes into their name table, so table order is
 * part of what is checked.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "../runtime/analytics/usage_event.hpp"

namespace brelvano::app::analytics {
namespace {

// Keys come out sorted, so event is not always first: duration and code precede it, while feature
// follows. An optional without a value loses its member altogether; it is not written as null.
TEST(UsageEventJson, MembersAreStringsInByteOrderWithAbsentOptionalsLeftOut) {
  struct Case {
    UsageEvent event;
    const char* json;
  };
  const Case cases[] = {
      {SessionEnded{DurationBucket::FiveToFifteen, WindowCountBucket::Two, LayoutName::AutoGrid},
       R"({"duration":"5-15m","event":"session_ended","layout":"auto_grid","max_windows":"2"})"},
      {SessionEnded{DurationBucket::UnderOneMinute, std::nullopt, LayoutName::Freeform},
       R"({"duration":"<1m","event":"session_ended","layout":"freeform"})"},
      {hotkey_used(HotkeyName::Undo), R"({"event":"feature_used","feature":"hotkey_used","hotkey":"undo"})"},
      {feature_used(FeatureName::BlurRegion), R"({"event":"feature_used","feature":"blur_region"})"},
      {AppLaunched{}, R"({"event":"app_launched"})"},
      {UpdateInstalled{"1.0.4", "1.0.5"}, R"({"event":"update_installed","from":"1.0.4","to":"1.0.5"})"},
      {Error{ErrorCode::UpdateUnavailable}, R"({"code":"updateUnavailable","event":"error"})"},
      {CallDetected{AppFamily::Facetime}, R"({"app_family":"facetime","event":"call_detected"})"},
      {PermissionDenied{PermissionKind::Accessibility}, R"({"event":"permission_denied","permission":"accessibility"})"},
      {WindowAdded{AddedVia::AddHidden}, R"({"event":"window_added","via":"add_hidden"})"},
      {OnboardingStep{StepName::UsageStats}, R"({"event":"onboarding_step","step":"usage_stats"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(usage_event_to_json(c.event).dump(), c.json);
}

TEST(UsageEventJson, EveryVariantCarriesItsNameInOrder) {
  // One default-built value per variant, in the order of kUsageEventNames. A new variant needs the
  // same place in both lists.
  const UsageEvent events[] = {AppLaunched{},      OnboardingStep{},  OnboardingCompleted{}, PermissionGranted{},
                               PermissionDenied{}, DraftStarted{},    WentLive{},            Paused{},
                               SessionEnded{},     LayoutChanged{},   WindowAdded{},         FeatureUsed{},
                               CallDetected{},     UpdateInstalled{}, Error{}};
  // Stops here on a length mismatch, since the loop indexes kUsageEventNames with positions from
  // events.
  ASSERT_EQ(std::size(events), kUsageEventNames.size());
  for (std::size_t i = 0; i < std::size(events); ++i) {
    EXPECT_EQ(usage_event_name(events[i]), kUsageEventNames[i]);
    EXPECT_EQ(usage_event_to_json(events[i])["event"], kUsageEventNames[i]);
  }
}

TEST(UsageEventValues, TablesAndMappingsFollowTheirOrders) {
  EXPECT_EQ(kFeatureNames.size(), 17u);
  EXPECT_EQ(kHotkeyNames.size(), 9u);
  EXPECT_EQ(kAppFamilyNames.size(), 8u);
  EXPECT_EQ(kErrorCodeNames.size(), 10u);
  EXPECT_EQ(ink_feature(core::InkTool::Pen), FeatureName::InkPen);
  EXPECT_EQ(ink_feature(core::InkTool::Laser), FeatureName::InkLaser);
  EXPECT_EQ(ink_feature(core::InkTool::Highlighter), FeatureName::InkHighlighter);
  EXPECT_EQ(layout_name(core::LayoutKind::FollowActive), LayoutName::FollowActive);
  // The enumerator's number is the table index; moving one without the other would report a wrong
  // layout name.
  EXPECT_EQ(kLayoutNames[static_cast<std::size_t>(layout_name(core::LayoutKind::FocusFilmstrip))], "focus_filmstrip");
}

TEST(AppFamily, FirstFamilyInListOrderAsciiLowerCased) {
  // The family word may sit inside a longer name, as in Webex Meetings, which contains meet and
  // becomes Meet. Lower-casing covers ASCII only, so the Ö in ZOÖM does not match zoom.
  const std::pair<const char*, AppFamily> cases[] = {
      {"Zoom", AppFamily::Zoom},          {"Slack Zoom", AppFamily::Zoom},   {"MEET", AppFamily::Meet},
      {"Google Meet", AppFamily::Meet},   {"Microsoft Teams", AppFamily::Teams}, {"", AppFamily::Other},
      {"FaceTime", AppFamily::Facetime},  {"Discord", AppFamily::Discord},   {"Webex Meetings", AppFamily::Meet},
      {"ZOÖM", AppFamily::Other},         {"Skype", AppFamily::Other},
  };
  for (const auto& [name, family] : cases) EXPECT_EQ(app_family_of(name), family) << name;
}

TEST(UuidFormat, VersionAndVariantBitsAndLayout) {
  // Two bytes are partly overwritten: the high half of byte 6 becomes 4 and the top two bits of
  // byte 8 become 10. All FF bytes therefore give 4f and bf, all zero bytes 40 and 80.
  std::array<std::uint8_t, 16> ones{};
  ones.fill(0xFF);
  EXPECT_EQ(format_uuid_v4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(format_uuid_v4({}), "00000000-0000-4000-8000-000000000000");
  std::array<std::uint8_t, 16> counting{};
  // Bytes 00, 11, 22 up to ff: byte 6 turns from 66 into 46, while byte 8, 88, already has the
  // right top bits.
  for (std::size_t i = 0; i < 16; ++i) counting[i] = static_cast<std::uint8_t>(i * 17);
  const auto id = format_uuid_v4(counting);
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
}

TEST(ClientEvent, AcceptedForms) {
  using nlohmann::json;
  EXPECT_EQ(read_client_event(json::parse(R"({"event":"onboarding_step","step":"welcome"})")).value(),
            UsageEvent(OnboardingStep{StepName::Welcome}));
  EXPECT_EQ(read_client_event(json::parse(R"({"event":"onboarding_completed"})")).value(),
            UsageEvent(OnboardingCompleted{}));
  // Extra members on the memberless variant are ignored.
  EXPECT_EQ(read_client_event(json::parse(R"({"event":"onboarding_completed","x":1})")).value(),
            UsageEvent(OnboardingCompleted{}));
  EXPECT_EQ(read_client_event(json::parse(R"({"code":"updateUnavailable","event":"error"})")).value(),
            UsageEvent(Error{ErrorCode::UpdateUnavailable}));
}

TEST(ClientEvent, Refusals) {
  using nlohmann::json;
  // The second string need only occur somewhere in the error message. app_launched is a real event
  // but not one a client may send, names are case-sensitive (Internal fails, internal is known),
  // and unlike onboarding_completed, the events with members refuse extra ones.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"event":5})", "invalid type"},
      {R"({"event":"app_launched"})", "unknown variant `app_launched`"},
      {R"({})", "missing field `event`"},
      {R"({"event":"onboarding_step"})", "missing field `step`"},
      {R"({"event":"onboarding_step","step":"done"})", "unknown variant `done`"},
      {R"({"event":"onboarding_step","step":"welcome","extra":true})", "unknown field `extra`"},
      {R"({"event":"error"})", "missing field `code`"},
      {R"({"event":"error","code":"Internal"})", "unknown variant `Internal`"},
      {R"({"event":"error","code":"internal","message":"x"})", "unknown field `message`"},
      {R"("onboarding_completed")", "invalid type"},
  };
  for (const auto& [text, detail] : cases) {
    auto read = read_client_event(json::parse(text));
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_NE(read.error().message.find(detail), std::string::npos) << text << " -> " << read.error().message;
  }
}

}  // namespace
}  // namespace brelvano::app::analytics
