/*
 * Checks how a program identifier and a window title are turned into a call app, against the
 * built-in table of apps and browser services. Most tests walk a local array of cases and print
 * the input that failed, so a new rule is pinned by adding a case. They take the steps one at a
 * time: classifying an identifier, finding its row, building a DetectedApp from that row, matching
 * titles, and stripping a browser's suffix before the title is matched to a service. The helpers
 * turn lookup results into plain strings, so a mismatch can be read directly.
 */
#include "brelvano/core/call_apps.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "brelvano/core/text.hpp"

namespace brelvano::core {

// GoogleTest finds this by argument-dependent lookup, which ignores using-directives, so it has to
// stand outside the unnamed namespace below. Without it a failed comparison of two apps would not
// print their fields in this form.
void PrintTo(const DetectedApp& app, std::ostream* os) {
  *os << "{" << app.name << ", " << app.bundleId.value_or("(none)") << ", "
      << app.exe.value_or("(none)") << "}";
}

namespace {

// A null row becomes "(none)", so a case table can state a failed lookup as text, like any other
// result.
std::string found_name(std::string_view id) {
  const CallAppEntry* row = find_call_app(id);
  return row ? std::string(row->name) : std::string("(none)");
}

// Returns a reference into the table itself. ASSERT macros need a function returning void, so a
// missing name is recorded with ADD_FAILURE and the first row is handed back to keep the reference
// valid; the test then fails but runs on.
const CallAppEntry& row_named(std::string_view name) {
  for (const CallAppEntry& row : call_app_table()) {
    if (row.name == name) {
      return row;
    }
  }
  ADD_FAILURE() << "no row " << name;
  return call_app_table().front();
}

// Joins the service's name and the strength of the match, as in "Zoom weak", so one string in a
// case checks both.
std::string service_match(std::string_view title) {
  const auto m = match_browser_service(title);
  if (!m) {
    return "none";
  }
  return std::string(m->service->name) + (m->strength == HintMatch::Strong ? " strong" : " weak");
}

TEST(CallAppTable, RowsAndServicesInOrder) {
  const std::vector<std::string_view> names = {
      "Zoom",          "Microsoft Teams", "Slack",      "Webex",        "FaceTime",
      "Discord",       "Around",          "Whereby",    "Skype",        "GoTo Meeting",
      "Amazon Chime",  "BlueJeans",       "RingCentral", "Tuple",       "Pop",
      "Lark",          "Google Chrome",   "Arc",        "Safari",       "Microsoft Edge",
      "Firefox",       "Brave",           "Vivaldi",    "Opera"};
  const auto rows = call_app_table();
  // Stops the test on a size mismatch, since the loop indexes names by the table's size and would
  // read past its end if the table were longer.
  ASSERT_EQ(rows.size(), names.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Row order is part of what is checked: index 16 is Google Chrome, and the browser test on the
    // next line depends on that position.
    EXPECT_EQ(rows[i].name, names[i]);
    // The eight browsers close the table, and only browsers strip suffixes.
    EXPECT_EQ(rows[i].browser, i >= 16) << rows[i].name;
    // Title hints belong to apps that are not browsers; a browser's title is matched against the
    // services instead.
    EXPECT_TRUE(rows[i].hints.empty() || !rows[i].browser) << rows[i].name;
    if (!rows[i].browser) {
      EXPECT_TRUE(rows[i].browserSuffixes.empty()) << rows[i].name;
    }
  }
  // The indexes follow the names above: 0 is Zoom, 1 is Microsoft Teams and 3 is Webex.
  EXPECT_EQ(rows[0].hints.size(), 4u);
  EXPECT_EQ(rows[1].hints.size(), 4u);
  EXPECT_EQ(rows[3].hints.size(), 2u);

  std::vector<std::string_view> services;
  for (const BrowserService& s : browser_services()) {
    services.push_back(s.name);
    EXPECT_TRUE(is_browser_service_name(s.name));
  }
  EXPECT_EQ(services, (std::vector<std::string_view>{"Google Meet", "Microsoft Teams", "Zoom",
                                                     "Whereby", "Jitsi Meet", "Webex", "Slack"}));
  // Service names are compared with their case, and a browser's own name is not a service.
  EXPECT_FALSE(is_browser_service_name("google meet"));
  EXPECT_FALSE(is_browser_service_name("Google Chrome"));
}

// Every Linux identifier finds its own row, so no row shadows another's.
TEST(CallAppTable, LinuxIdentifiersFindTheirOwnRow) {
  for (const CallAppEntry& row : call_app_table()) {
    for (std::string_view id : row.linuxBundleIds) {
      // Compares addresses, not names, so a match in another row with the same name would fail
      // too. This needs call_app_table to give the same storage on each call.
      EXPECT_EQ(find_call_app(id), &row) << id;
      // A path-like identifier is looked up by program name alone, so an id of this kind in the
      // list could not be found as an id.
      EXPECT_FALSE(is_path_like(id)) << id;
      // find_call_app ignores white space around its input, so an id stored with such space could
      // not equal what is looked up.
      EXPECT_EQ(trim_white_space(id), id);
    }
    for (std::string_view exe : row.linuxExeNames) {
      // The directory in front makes the name path-like; a bare program name is not tried as an
      // exe name.
      EXPECT_EQ(find_call_app(std::string("/opt/x/") + std::string(exe)), &row) << exe;
    }
  }
}

// An identifier is path-like when it holds a slash or backslash, even at its end as in "dir/", or
// when it ends in ".exe" in either case with something before it. So "a.exe" counts, but ".exe"
// and "exe" do not.
TEST(CallAppTable, IsPathLike) {
  struct Case {
    std::string_view id;
    bool path_like;
  };
  const Case cases[] = {
      {"/usr/bin/zoom", true}, {"C:\\Zoom\\Zoom.exe", true}, {"a.exe", true},
      {"A.EXE", true},         {".exe", false},              {"zoom", false},
      {"us.zoom.xos", false},  {"dir/", true},               {"exe", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_path_like(c.id), c.path_like) << c.id;
  }
}

// The form of the identifier picks the lookup. Path-like ones are matched by their last component,
// whole and without regard to case, so "/usr/bin/zoomer" does not find Zoom. Others are trimmed
// and tried as bundle ids or package prefixes. A bundle id may be followed by a dot and more text,
// but not by other characters: "com.microsoft.teams2.beta" finds Teams and "com.microsoft.teams2x"
// finds nothing.
TEST(CallAppTable, FindCallApp) {
  struct Case {
    std::string_view id;
    std::string_view row;
  };
  const Case cases[] = {
      // The Part's own identifiers.
      {"com.microsoft.teams2.beta", "Microsoft Teams"},
      {"com.microsoft.teams2x", "(none)"},
      {"COM.APPLE.FACETIME", "FaceTime"},
      {"C:\\Program Files\\Zoom.exe", "Zoom"},
      {"MicrosoftTeams_8wekyb3d8bbwe", "Microsoft Teams"},
      {"msteams_x", "Microsoft Teams"},
      {"  us.zoom.xos  ", "Zoom"},
      {"", "(none)"},
      {"   ", "(none)"},
      {"us.zoom", "(none)"},
      {"us.zoom.xosx", "(none)"},
      // Path-like identifiers never try bundle ids or package prefixes.
      {"/apps/us.zoom.xos", "(none)"},
      {"/apps/MicrosoftTeams_x", "(none)"},
      {"C:\\x\\slack.EXE", "Slack"},
      {"notes.exe", "(none)"},
      // Linux: Flatpak and desktop-file ids, program paths.
      {"us.zoom.Zoom", "Zoom"},
      {"com.slack.Slack", "Slack"},
      {"org.mozilla.firefox", "Firefox"},
      {"com.google.Chrome", "Google Chrome"},
      {"org.chromium.Chromium", "Google Chrome"},
      {"com.discordapp.Discord", "Discord"},
      {"com.microsoft.Edge", "Microsoft Edge"},
      {"/usr/lib/chromium/chromium", "Google Chrome"},
      {"/opt/google/chrome/chrome", "Google Chrome"},
      {"/usr/lib/firefox-esr/firefox-esr", "Firefox"},
      {"/usr/lib/firefox/firefox-bin", "Firefox"},
      {"/opt/zoom/zoom", "Zoom"},
      {"/usr/lib/slack/slack", "Slack"},
      {"/usr/share/discord/Discord", "Discord"},
      {"/opt/microsoft/msedge/msedge", "Microsoft Edge"},
      {"/opt/brave.com/brave/brave", "Brave"},
      {"/opt/vivaldi/vivaldi-bin", "Vivaldi"},
      {"/usr/lib/x86_64-linux-gnu/opera/opera", "Opera"},
      {"/usr/bin/pacat", "(none)"},
      {"/usr/bin/zoomer", "(none)"},
      // A bare program name is not path-like, so it is not an exe name.
      {"chrome", "(none)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(found_name(c.id), c.row) << c.id;
  }
}

// The overload that takes a table searches that table alone: a Zoom path, found in the built-in
// one, gives null here.
TEST(CallAppTable, FindCallAppInAnInjectedTable) {
  constexpr std::array<std::string_view, 1> exe = {"brelvano_x11_test_client"};
  constexpr std::array<std::string_view, 0> none = {};
  const std::array<CallAppEntry, 1> table = {
      {{"Test Call", none, exe, none, {}, false, none, none, none}}};
  // The result points into the caller's table, not at a copy, so it can be used only while that
  // table lives.
  EXPECT_EQ(find_call_app(table, "/build/brelvano_x11_test_client"), &table[0]);
  EXPECT_EQ(find_call_app(table, "/opt/zoom/zoom"), nullptr);
}

// In these cases an app gets a bundle id or an exe, not both. A path gives its last component in
// lower case, so ".../Discord" becomes "discord", while a package name is kept as written in exe.
// Any other identifier gives the row's main bundle id rather than the one passed in:
// "us.zoom.Zoom" becomes "us.zoom.xos".
TEST(CallAppTable, BuildDetectedApp) {
  struct Case {
    std::string_view id;
    std::string_view row;
    std::optional<std::string> bundle;
    std::optional<std::string> exe;
  };
  const Case cases[] = {
      {"C:\\Program Files\\Zoom.exe", "Zoom", std::nullopt, "zoom.exe"},
      {"MicrosoftTeams_8wekyb3d8bbwe", "Microsoft Teams", std::nullopt,
       "MicrosoftTeams_8wekyb3d8bbwe"},
      {"com.microsoft.teams", "Microsoft Teams", "com.microsoft.teams2", std::nullopt},
      {"/usr/lib/chromium/chromium", "Google Chrome", std::nullopt, "chromium"},
      {"/usr/share/discord/Discord", "Discord", std::nullopt, "discord"},
      {"us.zoom.Zoom", "Zoom", "us.zoom.xos", std::nullopt},
      {"org.chromium.Chromium", "Google Chrome", "com.google.Chrome", std::nullopt},
  };
  for (const Case& c : cases) {
    const CallAppEntry* row = find_call_app(c.id);
    // Fatal, because the row is dereferenced right after.
    ASSERT_NE(row, nullptr) << c.id;
    EXPECT_EQ(row->name, c.row) << c.id;
    const DetectedApp app = build_detected_app(row->name, *row, c.id);
    EXPECT_EQ(app.name, c.row);
    EXPECT_EQ(app.bundleId, c.bundle) << c.id;
    EXPECT_EQ(app.exe, c.exe) << c.id;
  }
  // A browser meeting carries the service's name with the browser's identity;
  // every identifier of one row makes one app.
  const CallAppEntry& chrome = row_named("Google Chrome");
  // Two different identifiers of the Chrome row have to compare equal as whole apps, or one
  // meeting could appear as two.
  EXPECT_EQ(build_detected_app("Google Meet", chrome, "com.google.Chrome"),
            build_detected_app("Google Meet", chrome, "google-chrome"));
  // With no identifier at all, the row's main bundle id is still filled in.
  EXPECT_EQ(build_detected_app("Google Meet", chrome, std::nullopt),
            (DetectedApp{"Google Meet", "com.google.Chrome", std::nullopt}));
  // A row without bundle ids gives neither.
  constexpr std::array<std::string_view, 0> none = {};
  const CallAppEntry bare{"Bare", none, none, none, {}, false, none, none, none};
  EXPECT_EQ(build_detected_app("Bare", bare, "bare.app"),
            (DetectedApp{"Bare", std::nullopt, std::nullopt}));
}

// Titles are trimmed and A-Z is folded before the text kinds compare, but a pattern's own spaces
// count: "Meet -" does not start with "Meet - ".
TEST(CallAppTable, MatchTitlePatterns) {
  struct Case {
    TitlePattern pattern;
    std::string_view title;
    bool matches;
  };
  using K = TitlePatternKind;
  // The third field is the second text, which StartsWithThenContains uses; an empty one is found
  // in whatever follows the prefix. MeetingCode needs no text: the whole trimmed title must be
  // three, four and three lower-case letters joined by hyphens. In the accented cases the T folds
  // to t, but the two bytes of the first letter must be the same in pattern and title.
  const Case cases[] = {
      {{K::Equals, "Zoom Meeting", {}}, "  zoom meeting  ", true},
      {{K::Equals, "Zoom Meeting", {}}, "Zoom Meeting 2", false},
      {{K::Equals, "Zoom Meeting", {}}, "Zoom\u00a0Meeting", false},
      {{K::StartsWith, "Meet - ", {}}, "meet - abc", true},
      {{K::StartsWith, "Meet - ", {}}, "Meet -", false},
      {{K::Contains, "Huddle", {}}, "Team HUDDLE now", true},
      {{K::Contains, "", {}}, "", true},
      {{K::Contains, "Huddle", {}}, "Hudle", false},
      // Non-ASCII bytes must be equal: no case folding beyond A-Z.
      {{K::Contains, "\u00c9t\u00e9", {}}, "un \u00e9t\u00e9", false},
      {{K::Contains, "\u00c9t\u00e9", {}}, "un \u00c9T\u00e9", true},
      {{K::MeetingCode, {}, {}}, "abc-defg-hij", true},
      {{K::MeetingCode, {}, {}}, " abc-defg-hij\t", true},
      {{K::MeetingCode, {}, {}}, "ABC-DEFG-HIJ", false},
      {{K::MeetingCode, {}, {}}, "abc-defg-hi1", false},
      {{K::MeetingCode, {}, {}}, "abcd-efg-hij", false},
      {{K::MeetingCode, {}, {}}, "abc-defg-hij - Google Chrome", false},
      {{K::MeetingCode, {}, {}}, "abc-defg-hij-", false},
      {{K::StartsWithThenContains, "Meeting with ", "| Microsoft Teams"},
       "Meeting with X | Microsoft Teams", true},
      // The second text is looked for only after the first.
      {{K::StartsWithThenContains, "Meeting with ", "with"}, "Meeting with X", false},
      {{K::StartsWithThenContains, "Meeting with ", ""}, "Meeting with X", true},
      {{K::StartsWithThenContains, "Meeting with ", ""}, "Call with X", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match_title(c.pattern, c.title), c.matches) << c.title;
  }
}

// The result is the strongest hint that matches. "Chat | Microsoft Teams" is weak, while the same
// ending after "Meeting with X" is strong; a title that fits no hint of its row, such as "Zoom
// Workplace", gives None.
TEST(CallAppTable, MatchHintsOfARow) {
  struct Case {
    std::string_view row;
    std::string_view title;
    HintMatch match;
  };
  const Case cases[] = {
      {"Zoom", "  zoom meeting  ", HintMatch::Strong},
      {"Zoom", "Zoom Webinar ID 123", HintMatch::Strong},
      {"Zoom", "Zoom Workplace", HintMatch::None},
      {"Microsoft Teams", "Chat | Microsoft Teams", HintMatch::Weak},
      {"Microsoft Teams", "Meeting with X | Microsoft Teams", HintMatch::Strong},
      {"Microsoft Teams", "Call with Y", HintMatch::Strong},
      {"Slack", "Huddle with Z", HintMatch::Weak},
      {"Webex", "Webex Meeting", HintMatch::Weak},
      {"FaceTime", "FaceTime", HintMatch::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match_hints(row_named(c.row).hints, c.title), c.match) << c.row << ": " << c.title;
  }
}

TEST(CallAppTable, MatchBrowserService) {
  struct Case {
    std::string_view title;
    std::string_view result;
  };
  // Titles are matched as given, with no suffix removed, so a meeting code followed by " - Google
  // Chrome" is no match. In the Whereby title "Meeting with" is not at the start, which leaves
  // Teams its weak match, and Teams stands before Whereby in the list of services.
  const Case cases[] = {
      {"abc-defg-hij", "Google Meet weak"},
      {"ABC-DEFG-HIJ", "none"},
      {"abc-defg-hij - Google Chrome", "none"},
      {"Meet - abc-defg-hij", "Google Meet strong"},
      {"Meet \u2013 abc-defg-hij", "Google Meet strong"},
      {"https://meet.google.com/abc", "Google Meet strong"},
      {"Huddle | Microsoft Teams", "Microsoft Teams weak"},
      {"Meeting with X | Microsoft Teams", "Microsoft Teams strong"},
      {"teams.live.com", "Microsoft Teams weak"},
      {"Zoom Meeting", "Zoom weak"},
      {"app.zoom.us/wc/123/join", "Zoom weak"},
      {"Jitsi Meet", "Jitsi Meet weak"},
      {"Webex", "Webex weak"},
      {"Huddle", "Slack weak"},
      {"Weekly notes", "none"},
      // A strong hint of a later service wins over a weak one of an earlier.
      {"Zoom Meeting - meet.google.com", "Google Meet strong"},
      {"Whereby - Meeting with X | Microsoft Teams", "Microsoft Teams weak"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(service_match(c.title), c.result) << c.title;
  }
}

// Suffixes come from the row passed in, so the same title can be cut for one browser and left
// whole for another; a row without suffixes, such as Zoom, returns it unchanged.
TEST(CallAppTable, StripBrowserSuffix) {
  const CallAppEntry& chrome = row_named("Google Chrome");
  const CallAppEntry& firefox = row_named("Firefox");
  const CallAppEntry& edge = row_named("Microsoft Edge");
  const CallAppEntry& zoom = row_named("Zoom");
  struct Case {
    const CallAppEntry* row;
    std::string_view title;
    std::string_view stripped;
  };
  // The Chrome row also covers Chromium's suffix, and a space after the suffix does no harm.
  // Firefox's suffix has a long dash where Chrome's has a hyphen, and the Edge title holds a
  // zero-width space that must be matched as well. A title that is nothing but a suffix becomes
  // empty.
  const Case cases[] = {
      {&chrome, "abc-defg-hij - Google Chrome", "abc-defg-hij"},
      {&chrome, "abc-defg-hij - Chromium ", "abc-defg-hij"},
      {&chrome, "abc-defg-hij \u2014 Mozilla Firefox", "abc-defg-hij \u2014 Mozilla Firefox"},
      {&firefox, "Meet - abc-defg-hij \u2014 Mozilla Firefox", "Meet - abc-defg-hij"},
      {&edge, "abc-defg-hij - Microsoft\u200b Edge", "abc-defg-hij"},
      {&zoom, "abc-defg-hij - Google Chrome", "abc-defg-hij - Google Chrome"},
      // Only one suffix goes.
      {&chrome, "x - Google Chrome - Google Chrome", "x - Google Chrome"},
      {&chrome, " - Google Chrome", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strip_browser_suffix(*c.row, c.title), c.stripped) << c.title;
  }

  // What the loop sees: a Chrome window of a bare meeting code is Meet (weak)
  // only once stripped; a Firefox "Meet - " window is strong either way.
  EXPECT_EQ(service_match("abc-defg-hij - Google Chrome"), "none");
  // Stripping leaves "abc-defg-hij", which now fills the whole title as the meeting code pattern
  // demands.
  EXPECT_EQ(service_match(strip_browser_suffix(chrome, "abc-defg-hij - Google Chrome")),
            "Google Meet weak");
  // The strong hint looks at the start of the title, so the suffix at the end makes no difference.
  const std::string_view ff = "Meet - abc-defg-hij \u2014 Mozilla Firefox";
  EXPECT_EQ(service_match(ff), "Google Meet strong");
  EXPECT_EQ(service_match(strip_browser_suffix(firefox, ff)), "Google Meet strong");
}

}  // namespace
}  // namespace brelvano::core
