/*
 * Maps the typed usage events to their wire form and reads the few that a client may send. Enum
 * values and variant positions serve directly as indexes into the name tables, so the order of
 * each enum, of UsageEvent and of the tables must stay in step. Going out, the tag is written
 * first and a visitor adds the members; coming in, the tag is resolved first and decides which
 * member is read.
 */
#include "usage_event.hpp"

#include <fmt/format.h>

#include "brelvano/app/command_args.hpp"

namespace brelvano::app::analytics {
namespace {

// The index is not range-checked, so the value must be a declared enumerator and the table must
// list the names in enum order.
template <typename Enum, std::size_t N>
std::string name_of(const std::array<std::string_view, N>& names, Enum value) {
  return std::string(names[static_cast<std::size_t>(value)]);
}

// The payload members of one event; "event" is added by the caller.
struct MemberWriter {
  nlohmann::json& out;

  // The empty overloads are needed: std::visit has to accept each alternative, so a new event does
  // not compile until it gets one here.
  void operator()(const AppLaunched&) const {}
  void operator()(const OnboardingStep& e) const { out["step"] = name_of(kStepNames, e.step); }
  void operator()(const OnboardingCompleted&) const {}
  void operator()(const PermissionGranted& e) const { out["permission"] = name_of(kPermissionKindNames, e.permission); }
  void operator()(const PermissionDenied& e) const { out["permission"] = name_of(kPermissionKindNames, e.permission); }
  void operator()(const DraftStarted&) const {}
  void operator()(const WentLive&) const {}
  void operator()(const Paused&) const {}
  void operator()(const SessionEnded& e) const {
    out["duration"] = name_of(kDurationBucketNames, e.duration);
    if (e.max_windows) out["max_windows"] = name_of(kWindowCountBucketNames, *e.max_windows);
    out["layout"] = name_of(kLayoutNames, e.layout);
  }
  void operator()(const LayoutChanged& e) const { out["layout"] = name_of(kLayoutNames, e.layout); }
  void operator()(const WindowAdded& e) const { out["via"] = name_of(kAddedViaNames, e.via); }
  void operator()(const FeatureUsed& e) const {
    out["feature"] = name_of(kFeatureNames, e.feature);
    if (e.hotkey) out["hotkey"] = name_of(kHotkeyNames, *e.hotkey);
  }
  void operator()(const CallDetected& e) const { out["app_family"] = name_of(kAppFamilyNames, e.app_family); }
  void operator()(const UpdateInstalled& e) const {
    out["from"] = e.from;
    out["to"] = e.to;
  }
  void operator()(const Error& e) const { out["code"] = std::string(error_code_name(e.code)); }
};

constexpr std::array<std::string_view, 3> kClientEventTags = {"onboarding_step", "onboarding_completed", "error"};

// The one member a content variant carries: present, one of `names`, and alone beside the tag.
template <typename Enum, std::size_t N>
core::JsonReadResult<Enum> read_content(const nlohmann::json& object, std::string_view member,
                                       const std::array<std::string_view, N>& names) {
  // Runs before the lookup, so an object with a misspelt member is reported as having an unknown
  // field rather than a missing one.
  for (const auto& [key, value] : object.items()) {
    if (key != "event" && key != member) {
      return std::unexpected(core::json_invalid_value(fmt::format("unknown field `{}`, expected `{}`", key, member)));
    }
  }
  const auto found = object.find(std::string(member));
  if (found == object.end()) return std::unexpected(core::json_missing_member(member));
  return read_choice<Enum>(*found, names);
}

}  // namespace

// Relies on kUsageEventNames following the order of the variant's alternatives; the assertions
// check sizes, not order.
std::string_view usage_event_name(const UsageEvent& event) { return kUsageEventNames[event.index()]; }

nlohmann::json usage_event_to_json(const UsageEvent& event) {
  nlohmann::json out = nlohmann::json::object();
  out["event"] = std::string(usage_event_name(event));
  std::visit(MemberWriter{out}, event);
  return out;
}

// A plain cast, correct while LayoutName keeps the order of core::LayoutKind. Reordering either
// one would report wrong layouts without a compile error.
LayoutName layout_name(core::LayoutKind kind) { return static_cast<LayoutName>(static_cast<std::uint8_t>(kind)); }

// Needs the ink entries of FeatureName to be contiguous and in the order of core::InkTool: a tool
// with value 2 becomes InkPen + 2, which is InkArrow.
FeatureName ink_feature(core::InkTool tool) {
  return static_cast<FeatureName>(static_cast<std::uint8_t>(FeatureName::InkPen) + static_cast<std::uint8_t>(tool));
}

AppFamily app_family_of(std::string_view app_name) {
  std::string lower(app_name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Stops before the last name, so "other" is not searched for as text. Table order decides
  // between several matches: "Zoom Meeting" contains both "zoom" and "meet" and becomes Zoom.
  for (std::size_t i = 0; i + 1 < kAppFamilyNames.size(); ++i) {
    if (lower.find(kAppFamilyNames[i]) != std::string::npos) return static_cast<AppFamily>(i);
  }
  return AppFamily::Other;
}

std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes) {
  // Puts version 4 in the high half of byte 6 and the variant bits 10 at the top of byte 8, so
  // 0xFF becomes 0x4F and 0xBF. The other 122 bits pass through, and the caller's array is
  // untouched because it was taken by value.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes go before bytes 4, 6, 8 and 10, giving groups of 8, 4, 4, 4 and 12 digits, 36
    // characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0F]);
  }
  return out;
}

core::JsonReadResult<UsageEvent> read_client_event(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(core::json_type_error(value, "internally tagged enum ClientEvent"));
  const auto tag = value.find("event");
  if (tag == value.end()) return std::unexpected(core::json_missing_member("event"));
  auto name = core::read_enum_index(*tag, kClientEventTags, kArgumentVariantText);
  if (!name) return std::unexpected(std::move(name.error()));
  // Returns before read_content, which is why extra members are accepted for this tag and refused
  // for the other two.
  if (kClientEventTags[*name] == "onboarding_completed") return OnboardingCompleted{};
  if (kClientEventTags[*name] == "onboarding_step") {
    auto step = read_content<StepName>(value, "step", kStepNames);
    if (!step) return std::unexpected(step.error());
    return OnboardingStep{*step};
  }
  // Only "error" is left at this point; a tag added to kClientEventTags needs its own branch
  // above, or it would be read as an error.
  auto code = read_content<ErrorCode>(value, "code", kErrorCodeNames);
  if (!code) return std::unexpected(code.error());
  return Error{*code};
}

}  // namespace brelvano::app::analytics
