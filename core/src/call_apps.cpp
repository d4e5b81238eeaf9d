/*
 * Recognises calling apps from an identifier and calls from a window or tab title, using constant
 * tables that nothing here modifies. An identifier is trimmed, classed as a path or an id, and
 * compared with the rows in table order, the first match winning. Titles run through pattern lists
 * whose hints are strong or weak: one strong hit settles the result, while a weak one only counts
 * if no strong one follows. For browser titles the same patterns are grouped by web service, and a
 * row's suffix list serves to cut the browser's own name off the end. The result for a caller is
 * then assembled from a name, the matched row and the identifier. Pointers and spans handed out
 * refer to the static tables unless the caller passed its own table.
 */
#include "brelvano/core/call_apps.hpp"

#include <array>

#include "brelvano/core/text.hpp"

namespace brelvano::core {
namespace {

using namespace std::string_view_literals;

// The element type and length are deduced from the arguments, so id lists need the sv suffix on
// their literals: a plain literal would deduce an array of const char* instead of string_view.
#define BRELVANO_IDS(name, ...) constexpr std::array name = {__VA_ARGS__}
// An empty initialiser gives deduction nothing to work with, so the type and the zero length are
// spelled out here.
#define BRELVANO_NO_IDS(name) constexpr std::array<std::string_view, 0> name = {}
#define BRELVANO_HINTS(name, ...) constexpr std::array name = {__VA_ARGS__}

// The third member of the pattern, `then`, stays empty in these helpers except in
// starts_then_contains, the one kind for which match_title reads it.
constexpr TitleHint equals(std::string_view text, bool strong) {
  return {{TitlePatternKind::Equals, text, {}}, strong};
}
constexpr TitleHint starts_with(std::string_view text, bool strong) {
  return {{TitlePatternKind::StartsWith, text, {}}, strong};
}
constexpr TitleHint contains(std::string_view text, bool strong) {
  return {{TitlePatternKind::Contains, text, {}}, strong};
}
// Carries no text, because the shape is fixed in is_meeting_code.
constexpr TitleHint meeting_code(bool strong) {
  return {{TitlePatternKind::MeetingCode, {}, {}}, strong};
}
// `text` must open the title and `then` must occur somewhere after it; the two can't share
// characters.
constexpr TitleHint starts_then_contains(std::string_view text, std::string_view then,
                                         bool strong) {
  return {{TitlePatternKind::StartsWithThenContains, text, then}, strong};
}
// Names for the bool argument of the hint helpers. A strong hint ends the search in match_hints
// and match_browser_service, a weak one lets it go on.
constexpr bool kStrong = true;
constexpr bool kWeak = false;

constexpr std::array<TitleHint, 0> kNoHints = {};
BRELVANO_NO_IDS(kNone);

// Linux identifiers. Bundle-id-like: Flatpak app ids (what /proc/<pid>/cgroup
// names) and desktop-file ids. Exe-like: the file names /proc/<pid>/exe
// resolves to. Chromium-family browsers record in a utility process that runs
// the browser's own binary, so the binary names find them too.

// 1 Zoom
BRELVANO_IDS(kZoomBundle, "us.zoom.xos"sv);
// Compared with the last path component ignoring ASCII case, so a path ending in "\Zoom.exe"
// matches, and so does a bare "Zoom.exe".
BRELVANO_IDS(kZoomExe, "zoom.exe"sv);
BRELVANO_HINTS(kZoomHints, equals("Zoom Meeting", kStrong), starts_with("Zoom Meeting", kStrong),
               equals("Zoom Webinar", kStrong), starts_with("Zoom Webinar", kStrong));
BRELVANO_IDS(kZoomLinuxBundle, "us.zoom.Zoom"sv, "Zoom"sv);
// Consulted only for path-like identifiers such as "/opt/zoom/zoom". A bare "zoom" has no
// separator and no .exe ending, so it is looked up among the bundle ids, where "Zoom" matches it
// ignoring case.
BRELVANO_IDS(kZoomLinuxExe, "zoom"sv, "ZoomLauncher"sv);

// 2 Microsoft Teams (no Linux client of Microsoft's any more; the community
// client wraps the web app)
BRELVANO_IDS(kTeamsBundle, "com.microsoft.teams2"sv, "com.microsoft.teams"sv);
BRELVANO_IDS(kTeamsExe, "ms-teams.exe"sv, "teams.exe"sv);
// Only the start of the identifier is compared, so whatever follows the underscore may vary. The
// underscore is part of the prefix: "MSTeams" without it does not match.
BRELVANO_IDS(kTeamsPrefixes, "MSTeams_"sv, "MicrosoftTeams_"sv);
// "Call with Design | Microsoft Teams" gives Strong through the second hint, while "Chat |
// Microsoft Teams" reaches only the last one and gives Weak.
BRELVANO_HINTS(kTeamsHints, starts_with("Meeting with ", kStrong),
               starts_with("Call with ", kStrong), contains("Meeting compact view", kStrong),
               contains("| Microsoft Teams", kWeak));
BRELVANO_IDS(kTeamsLinuxBundle, "com.github.IsmaelMartinez.teams_for_linux"sv,
             "teams-for-linux"sv, "teams"sv, "teams-insiders"sv);
BRELVANO_IDS(kTeamsLinuxExe, "teams-for-linux"sv, "teams"sv, "teams-insiders"sv);

// 3 Slack
BRELVANO_IDS(kSlackBundle, "com.tinyspeck.slackmacgap"sv);
BRELVANO_IDS(kSlackExe, "slack.exe"sv);
BRELVANO_IDS(kSlackPrefixes, "91750D7E.Slack_"sv);
// Shared by the Slack row and by the Slack entry of the browser services, so a change here affects
// both the desktop app and the web page.
BRELVANO_HINTS(kSlackHints, contains("Huddle", kWeak));
BRELVANO_IDS(kSlackLinuxBundle, "com.slack.Slack"sv, "slack"sv);
BRELVANO_IDS(kSlackLinuxExe, "slack"sv);

// 4 Webex
BRELVANO_IDS(kWebexBundle, "Cisco-Systems.Spark"sv, "com.webex.meetingmanager"sv);
BRELVANO_IDS(kWebexExe, "webex.exe"sv, "ciscocollabhost.exe"sv, "atmgr.exe"sv);
BRELVANO_HINTS(kWebexHints, contains("Webex Meeting", kWeak), contains("Meeting", kWeak));
BRELVANO_IDS(kWebexLinuxBundle, "webex"sv);
BRELVANO_IDS(kWebexLinuxExe, "CiscoCollabHost"sv, "webex"sv);

// 5 FaceTime
BRELVANO_IDS(kFaceTimeBundle, "com.apple.FaceTime"sv);

// 6 Discord
BRELVANO_IDS(kDiscordBundle, "com.hnc.Discord"sv);
BRELVANO_IDS(kDiscordExe, "discord.exe"sv);
BRELVANO_IDS(kDiscordLinuxBundle, "com.discordapp.Discord"sv, "com.discordapp.DiscordCanary"sv,
             "discord"sv);
BRELVANO_IDS(kDiscordLinuxExe, "Discord"sv, "DiscordCanary"sv, "DiscordPTB"sv);

// 7 Around
BRELVANO_IDS(kAroundBundle, "co.teamport.around"sv);
BRELVANO_IDS(kAroundExe, "around.exe"sv);

// 8 Whereby
BRELVANO_IDS(kWherebyBundle, "com.whereby.app"sv);
BRELVANO_IDS(kWherebyExe, "whereby.exe"sv);

// 9 Skype
BRELVANO_IDS(kSkypeBundle, "com.skype.skype"sv);
BRELVANO_IDS(kSkypeExe, "skype.exe"sv);
BRELVANO_IDS(kSkypePrefixes, "Microsoft.SkypeApp_"sv);
BRELVANO_IDS(kSkypeLinuxBundle, "com.skype.Client"sv, "skypeforlinux"sv);
BRELVANO_IDS(kSkypeLinuxExe, "skypeforlinux"sv);

// 10 GoTo Meeting
BRELVANO_IDS(kGoToBundle, "com.logmein.GoToMeeting"sv, "com.logmein.goto"sv);
BRELVANO_IDS(kGoToExe, "g2mcomm.exe"sv, "goto.exe"sv);

// 11 Amazon Chime
BRELVANO_IDS(kChimeBundle, "com.amazon.Amazon-Chime"sv);
BRELVANO_IDS(kChimeExe, "chime.exe"sv);

// 12 BlueJeans
BRELVANO_IDS(kBlueJeansBundle, "com.bluejeansnet.Blue"sv);
BRELVANO_IDS(kBlueJeansExe, "bluejeans.exe"sv);
BRELVANO_IDS(kBlueJeansLinuxExe, "bluejeans-v2"sv, "bluejeans"sv);

// 13 RingCentral
BRELVANO_IDS(kRingCentralBundle, "com.ringcentral.glip"sv, "com.ringcentral.RingCentral"sv);
BRELVANO_IDS(kRingCentralExe, "ringcentral.exe"sv);
BRELVANO_IDS(kRingCentralLinuxBundle, "ringcentral"sv);
BRELVANO_IDS(kRingCentralLinuxExe, "ringcentral"sv);

// 14 Tuple
BRELVANO_IDS(kTupleBundle, "app.tuple.app"sv);
BRELVANO_IDS(kTupleExe, "tuple.exe"sv);
BRELVANO_IDS(kTupleLinuxExe, "tuple"sv);

// 15 Pop ("pop" alone names too many other programs to be a Linux identifier)
BRELVANO_IDS(kPopBundle, "com.pop.pop.app"sv);
BRELVANO_IDS(kPopExe, "pop.exe"sv);

// 16 Lark
BRELVANO_IDS(kLarkBundle, "com.bytedance.lark"sv, "com.electron.lark"sv);
BRELVANO_IDS(kLarkExe, "lark.exe"sv, "feishu.exe"sv);
BRELVANO_IDS(kLarkLinuxBundle, "bytedance-lark"sv, "bytedance-feishu"sv);
BRELVANO_IDS(kLarkLinuxExe, "lark"sv, "feishu"sv);

// 17 Google Chrome (Chromium too)
BRELVANO_IDS(kChromeBundle, "com.google.Chrome"sv, "org.chromium.Chromium"sv);
BRELVANO_IDS(kChromeExe, "chrome.exe"sv, "chromium.exe"sv);
BRELVANO_IDS(kChromeLinuxBundle, "google-chrome"sv, "google-chrome-beta"sv,
             "google-chrome-unstable"sv, "chromium"sv, "chromium-browser"sv);
BRELVANO_IDS(kChromeLinuxExe, "chrome"sv, "chromium"sv, "chromium-browser"sv);
// Each suffix includes its separator, so that stripping leaves the bare page title. The channels
// need entries of their own because only the end is compared: "Doc - Google Chrome Beta" does not
// end in " - Google Chrome".
BRELVANO_IDS(kChromeSuffixes, " - Google Chrome"sv, " - Google Chrome Beta"sv,
             " - Google Chrome Dev"sv, " - Google Chrome Canary"sv, " - Chromium"sv);

// 18 Arc
BRELVANO_IDS(kArcBundle, "company.thebrowser.Browser"sv);
BRELVANO_IDS(kArcExe, "arc.exe"sv);
BRELVANO_IDS(kArcPrefixes, "TheBrowserCompany.Arc_"sv);

// 19 Safari
BRELVANO_IDS(kSafariBundle, "com.apple.Safari"sv, "com.apple.WebKit"sv);

// 20 Microsoft Edge (its titles put a zero-width space, U+200B, in the name)
BRELVANO_IDS(kEdgeBundle, "com.microsoft.edgemac"sv);
BRELVANO_IDS(kEdgeExe, "msedge.exe"sv);
BRELVANO_IDS(kEdgeLinuxBundle, "com.microsoft.Edge"sv, "microsoft-edge"sv,
             "microsoft-edge-beta"sv, "microsoft-edge-dev"sv);
BRELVANO_IDS(kEdgeLinuxExe, "msedge"sv);
// The zero-width space takes part in the comparison, so the spellings with and without it are
// separate entries.
BRELVANO_IDS(kEdgeSuffixes, " - Microsoft\u200b Edge"sv, " - Microsoft Edge"sv,
             " - Microsoft\u200b Edge Beta"sv, " - Microsoft\u200b Edge Dev"sv);

// 21 Firefox
BRELVANO_IDS(kFirefoxBundle, "org.mozilla.firefox"sv, "org.mozilla.plugincontainer"sv);
BRELVANO_IDS(kFirefoxExe, "firefox.exe"sv);
// The beta id must be listed: "org.mozilla.firefox" covers only itself and ids that go on with a
// dot, and here an underscore follows.
BRELVANO_IDS(kFirefoxLinuxBundle, "firefox"sv, "firefox-esr"sv, "org.mozilla.firefox_beta"sv);
BRELVANO_IDS(kFirefoxLinuxExe, "firefox"sv, "firefox-esr"sv, "firefox-bin"sv);
BRELVANO_IDS(kFirefoxSuffixes, " \u2014 Mozilla Firefox"sv, " - Mozilla Firefox"sv,
             " \u2014 Mozilla Firefox Private Browsing"sv,
             " \u2014 Firefox Developer Edition"sv, " \u2014 Firefox Nightly"sv);

// 22 Brave
BRELVANO_IDS(kBraveBundle, "com.brave.Browser"sv);
BRELVANO_IDS(kBraveExe, "brave.exe"sv);
BRELVANO_IDS(kBraveLinuxBundle, "brave-browser"sv);
BRELVANO_IDS(kBraveLinuxExe, "brave"sv);
BRELVANO_IDS(kBraveSuffixes, " - Brave"sv);

// 23 Vivaldi
BRELVANO_IDS(kVivaldiBundle, "com.vivaldi.Vivaldi"sv);
BRELVANO_IDS(kVivaldiExe, "vivaldi.exe"sv);
BRELVANO_IDS(kVivaldiLinuxBundle, "vivaldi-stable"sv);
BRELVANO_IDS(kVivaldiLinuxExe, "vivaldi-bin"sv);
BRELVANO_IDS(kVivaldiSuffixes, " - Vivaldi"sv);

// 24 Opera
BRELVANO_IDS(kOperaBundle, "com.operasoftware.Opera"sv);
BRELVANO_IDS(kOperaExe, "opera.exe"sv);
BRELVANO_IDS(kOperaLinuxBundle, "com.opera.Opera"sv, "opera"sv);
BRELVANO_IDS(kOperaLinuxExe, "opera"sv);
BRELVANO_IDS(kOperaSuffixes, " - Opera"sv);

// Row order decides ties, since the lookup returns the first matching row. The values are
// positional and many share one type, so two swapped lists would still compile: bundle ids, exe
// names, package prefixes, title hints, a flag that is true for the eight browsers, then Linux
// bundle ids, Linux exe names and browser suffixes. Put first in the bundle ids the one to be
// reported, because build_detected_app uses the front element. The rows refer to the arrays above,
// which therefore have to stay at namespace scope.
constexpr std::array<CallAppEntry, 24> kCallApps = {{
    {"Zoom", kZoomBundle, kZoomExe, kNone, kZoomHints, false, kZoomLinuxBundle, kZoomLinuxExe,
     kNone},
    {"Microsoft Teams", kTeamsBundle, kTeamsExe, kTeamsPrefixes, kTeamsHints, false,
     kTeamsLinuxBundle, kTeamsLinuxExe, kNone},
    {"Slack", kSlackBundle, kSlackExe, kSlackPrefixes, kSlackHints, false, kSlackLinuxBundle,
     kSlackLinuxExe, kNone},
    {"Webex", kWebexBundle, kWebexExe, kNone, kWebexHints, false, kWebexLinuxBundle,
     kWebexLinuxExe, kNone},
    {"FaceTime", kFaceTimeBundle, kNone, kNone, kNoHints, false, kNone, kNone, kNone},
    {"Discord", kDiscordBundle, kDiscordExe, kNone, kNoHints, false, kDiscordLinuxBundle,
     kDiscordLinuxExe, kNone},
    {"Around", kAroundBundle, kAroundExe, kNone, kNoHints, false, kNone, kNone, kNone},
    {"Whereby", kWherebyBundle, kWherebyExe, kNone, kNoHints, false, kNone, kNone, kNone},
    {"Skype", kSkypeBundle, kSkypeExe, kSkypePrefixes, kNoHints, false, kSkypeLinuxBundle,
     kSkypeLinuxExe, kNone},
    {"GoTo Meeting", kGoToBundle, kGoToExe, kNone, kNoHints, false, kNone, kNone, kNone},
    {"Amazon Chime", kChimeBundle, kChimeExe, kNone, kNoHints, false, kNone, kNone, kNone},
    {"BlueJeans", kBlueJeansBundle, kBlueJeansExe, kNone, kNoHints, false, kNone,
     kBlueJeansLinuxExe, kNone},
    {"RingCentral", kRingCentralBundle, kRingCentralExe, kNone, kNoHints, false,
     kRingCentralLinuxBundle, kRingCentralLinuxExe, kNone},
    {"Tuple", kTupleBundle, kTupleExe, kNone, kNoHints, false, kNone, kTupleLinuxExe, kNone},
    {"Pop", kPopBundle, kPopExe, kNone, kNoHints, false, kNone, kNone, kNone},
    {"Lark", kLarkBundle, kLarkExe, kNone, kNoHints, false, kLarkLinuxBundle, kLarkLinuxExe,
     kNone},
    {"Google Chrome", kChromeBundle, kChromeExe, kNone, kNoHints, true, kChromeLinuxBundle,
     kChromeLinuxExe, kChromeSuffixes},
    {"Arc", kArcBundle, kArcExe, kArcPrefixes, kNoHints, true, kNone, kNone, kNone},
    {"Safari", kSafariBundle, kNone, kNone, kNoHints, true, kNone, kNone, kNone},
    {"Microsoft Edge", kEdgeBundle, kEdgeExe, kNone, kNoHints, true, kEdgeLinuxBundle,
     kEdgeLinuxExe, kEdgeSuffixes},
    {"Firefox", kFirefoxBundle, kFirefoxExe, kNone, kNoHints, true, kFirefoxLinuxBundle,
     kFirefoxLinuxExe, kFirefoxSuffixes},
    {"Brave", kBraveBundle, kBraveExe, kNone, kNoHints, true, kBraveLinuxBundle, kBraveLinuxExe,
     kBraveSuffixes},
    {"Vivaldi", kVivaldiBundle, kVivaldiExe, kNone, kNoHints, true, kVivaldiLinuxBundle,
     kVivaldiLinuxExe, kVivaldiSuffixes},
    {"Opera", kOperaBundle, kOperaExe, kNone, kNoHints, true, kOperaLinuxBundle, kOperaLinuxExe,
     kOperaSuffixes},
}};

// The services' public meeting addresses, as they show in titles.
BRELVANO_HINTS(kMeetHints, starts_with("Meet - ", kStrong),
               starts_with("Meet \u2013 ", kStrong), contains("meet.google.com", kStrong),
               meeting_code(kWeak));
// In a browser "Meeting with " alone could open any page's title, so the strong hint also demands
// the product name after it. "Meeting with Design | Microsoft Teams" is Strong; "Calendar |
// Microsoft Teams" is only Weak.
BRELVANO_HINTS(kTeamsWebHints, starts_then_contains("Meeting with ", "| Microsoft Teams", kStrong),
               contains("| Microsoft Teams", kWeak), contains("teams.microsoft.com", kWeak),
               contains("teams.live.com", kWeak));
// The phrase "Zoom Meeting" is strong for the desktop app but weak here, since an ordinary web
// page can carry it in its title too.
BRELVANO_HINTS(kZoomWebHints, contains("Zoom Meeting", kWeak), contains("app.zoom.us", kWeak),
               contains("zoom.us/wc/", kWeak), contains("Zoom Workplace", kWeak));
BRELVANO_HINTS(kWherebyWebHints, contains("Whereby", kWeak));
BRELVANO_HINTS(kJitsiWebHints, contains("Jitsi Meet", kWeak), contains("meet.jit.si", kWeak));
BRELVANO_HINTS(kWebexWebHints, contains("Webex", kWeak), contains("webex.com", kWeak));

// When a title has only weak hits, the earliest service in this order wins, so reordering the
// entries can change the answer.
constexpr std::array<BrowserService, 7> kServices = {{
    {"Google Meet", kMeetHints},
    {"Microsoft Teams", kTeamsWebHints},
    {"Zoom", kZoomWebHints},
    {"Whereby", kWherebyWebHints},
    {"Jitsi Meet", kJitsiWebHints},
    {"Webex", kWebexWebHints},
    {"Slack", kSlackHints},
}};

#undef BRELVANO_IDS
#undef BRELVANO_NO_IDS
#undef BRELVANO_HINTS

// An empty prefix fits every text.
bool istarts_with(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

// The size test must come first: without it the subtraction would wrap for a short text and substr
// would throw, which ends the program in a noexcept function.
bool iends_with(std::string_view text, std::string_view suffix) noexcept {
  return text.size() >= suffix.size() &&
         ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

// Tries the needle at each byte offset, ignoring ASCII case. The loop bound adds instead of
// subtracting, so it can't wrap.
bool icontains(std::string_view text, std::string_view needle) noexcept {
  if (needle.size() > text.size()) {
    return false;
  }
  for (std::size_t at = 0; at + needle.size() <= text.size(); ++at) {
    if (ascii_iequals(text.substr(at, needle.size()), needle)) {
      return true;
    }
  }
  return false;
}

// Accepts exactly three, four and three lower-case letters joined by hyphens, as in
// "abc-defg-hij": 12 bytes with the hyphens at indexes 3 and 8. Unlike the text patterns it is
// case-sensitive, and it must be the whole title, not a part of it.
bool is_meeting_code(std::string_view title) noexcept {
  if (title.size() != 12 || title[3] != '-' || title[8] != '-') {
    return false;
  }
  for (std::size_t i = 0; i < title.size(); ++i) {
    if (i == 3 || i == 8) {
      continue;
    }
    if (title[i] < 'a' || title[i] > 'z') {
      return false;
    }
  }
  return true;
}

// Matches the id itself or a dotted child of it, ignoring ASCII case. "com.apple.WebKit.GPU"
// therefore matches "com.apple.WebKit", but "com.microsoft.teams2" does not match
// "com.microsoft.teams", because the next character is '2' and not a dot.
bool matches_bundle_id(std::string_view text, std::string_view bundle_id) noexcept {
  if (ascii_iequals(text, bundle_id)) {
    return true;
  }
  // The strict size comparison guarantees that the character after the id exists before it is
  // read.
  return text.size() > bundle_id.size() && istarts_with(text, bundle_id) &&
         text[bundle_id.size()] == '.';
}

// Whole file names only: "zoom" does not match "zoom.exe", which is why the Linux names have lists
// of their own.
bool any_exe_name(std::span<const std::string_view> names, std::string_view file) noexcept {
  for (std::string_view name : names) {
    if (ascii_iequals(name, file)) {
      return true;
    }
  }
  return false;
}

bool any_bundle_id(std::span<const std::string_view> ids, std::string_view text) noexcept {
  for (std::string_view id : ids) {
    if (matches_bundle_id(text, id)) {
      return true;
    }
  }
  return false;
}

bool any_package_prefix(const CallAppEntry& row, std::string_view text) noexcept {
  for (std::string_view prefix : row.packagePrefixes) {
    if (istarts_with(text, prefix)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::span<const CallAppEntry> call_app_table() noexcept { return kCallApps; }

std::span<const BrowserService> browser_services() noexcept { return kServices; }

// An exact, case-sensitive comparison, unlike the title and identifier matching: "Google Meet" is
// found, "google meet" is not.
bool is_browser_service_name(std::string_view name) noexcept {
  for (const BrowserService& service : kServices) {
    if (service.name == name) {
      return true;
    }
  }
  return false;
}

// Decides which lists find_call_app consults and which field build_detected_app fills. Either
// slash counts on any platform. The minimum of five characters means that ".exe" with nothing
// before it is not taken for a program name.
bool is_path_like(std::string_view identifier) noexcept {
  if (identifier.find_first_of("/\\") != std::string_view::npos) {
    return true;
  }
  return identifier.size() >= 5 && iends_with(identifier, ".exe");
}

// Returns null for an empty or all-white identifier and for one that no row matches. The pointer
// refers into `table`, so it is valid only as long as the table's storage.
const CallAppEntry* find_call_app(std::span<const CallAppEntry> table,
                                  std::string_view identifier) noexcept {
  const std::string_view text = trim_white_space(identifier);
  if (text.empty()) {
    return nullptr;
  }
  // A path is judged by its file name alone, with no fallback to the id lists. A row whose two exe
  // lists are both empty, such as Safari's, can thus be found only by its bundle ids.
  if (is_path_like(text)) {
    const std::string_view file = last_path_component(text);
    for (const CallAppEntry& row : table) {
      if (any_exe_name(row.exeNames, file) || any_exe_name(row.linuxExeNames, file)) {
        return &row;
      }
    }
    return nullptr;
  }
  for (const CallAppEntry& row : table) {
    // All three id lists of one row are tried before the next row, so an earlier row wins
    // whichever list it matched through.
    if (any_package_prefix(row, text) || any_bundle_id(row.bundleIds, text) ||
        any_bundle_id(row.linuxBundleIds, text)) {
      return &row;
    }
  }
  return nullptr;
}

const CallAppEntry* find_call_app(std::string_view identifier) noexcept {
  return find_call_app(kCallApps, identifier);
}

// The title is trimmed first, so surrounding white space neither spoils an Equals or StartsWith
// match nor changes the length that the meeting code is checked against.
bool match_title(const TitlePattern& pattern, std::string_view title) noexcept {
  const std::string_view t = trim_white_space(title);
  switch (pattern.kind) {
    case TitlePatternKind::Equals:
      return ascii_iequals(t, pattern.text);
    case TitlePatternKind::StartsWith:
      return istarts_with(t, pattern.text);
    case TitlePatternKind::Contains:
      return icontains(t, pattern.text);
    case TitlePatternKind::MeetingCode:
      return is_meeting_code(t);
    case TitlePatternKind::StartsWithThenContains:
      // The prefix test has to run first: it ensures that the title is at least as long as the
      // prefix, without which substr could throw. Searching only the remainder keeps the two texts
      // from overlapping.
      return istarts_with(t, pattern.text) && icontains(t.substr(pattern.text.size()), pattern.then);
  }
  // Reached only if `kind` holds a value that no case handles; such a pattern matches nothing.
  return false;
}

// The order of the hints does not affect the result: a weak hit is only noted, and a strong one
// later in the list still wins. An empty list gives None.
HintMatch match_hints(std::span<const TitleHint> hints, std::string_view title) noexcept {
  bool weak = false;
  for (const TitleHint& hint : hints) {
    if (!match_title(hint.pattern, title)) {
      continue;
    }
    if (hint.strong) {
      return HintMatch::Strong;
    }
    weak = true;
  }
  return weak ? HintMatch::Weak : HintMatch::None;
}

// A strong hit in any service beats a weak one seen earlier, so the search can't stop at the first
// weak hit. "Zoom Meeting notes - Whereby" has no strong hit and is weak for both Zoom and
// Whereby; Zoom is returned because it comes first. The match points into the static service
// table, and the result is empty if nothing fits.
std::optional<BrowserServiceMatch> match_browser_service(std::string_view title) noexcept {
  std::optional<BrowserServiceMatch> first_weak;
  for (const BrowserService& service : kServices) {
    for (const TitleHint& hint : service.hints) {
      if (!match_title(hint.pattern, title)) {
        continue;
      }
      if (hint.strong) {
        return BrowserServiceMatch{&service, HintMatch::Strong};
      }
      // Later weak hits must not overwrite the first, or table order would no longer decide.
      if (!first_weak) {
        first_weak = BrowserServiceMatch{&service, HintMatch::Weak};
      }
    }
  }
  return first_weak;
}

// Returns a view into `title`, so the caller's text must outlive it. At most one suffix is
// removed: "Standup - Google Chrome " becomes "Standup". If none fits, or the row lists none, the
// title comes back unchanged, trailing white space included.
std::string_view strip_browser_suffix(const CallAppEntry& row, std::string_view title) noexcept {
  const std::string_view trimmed = trim_white_space(title);
  // Drops only the trailing white space and keeps the leading part. The pointer difference is the
  // length of that leading part, which relies on trim_white_space returning a view into the same
  // buffer.
  const std::string_view head = title.substr(0, (trimmed.data() - title.data()) + trimmed.size());
  for (std::string_view suffix : row.browserSuffixes) {
    if (iends_with(head, suffix)) {
      return head.substr(0, head.size() - suffix.size());
    }
  }
  return title;
}

// Fills either `exe` or `bundleId`, not both. The name is taken as passed and need not be the
// row's own. The tests run in the same order as in find_call_app, paths before package prefixes,
// so that an identifier is treated here as it was when it was looked up.
DetectedApp build_detected_app(std::string_view name, const CallAppEntry& row,
                               std::optional<std::string_view> identifier) {
  DetectedApp app;
  app.name = std::string(name);
  // Trimmed as find_call_app trims, so that white space never lands in `exe`.
  const std::optional<std::string_view> id =
      identifier ? std::optional(trim_white_space(*identifier)) : std::nullopt;
  if (id && is_path_like(*id)) {
    // Only the file name is kept, in lower case: "C:\Apps\Zoom.exe" is reported as "zoom.exe".
    app.exe = ascii_lowercase(last_path_component(*id));
  } else if (id && any_package_prefix(row, *id)) {
    // A package identifier is kept whole and in its own case, including the part after the prefix.
    app.exe = std::string(*id);
  } else if (!row.bundleIds.empty()) {
    // Reports the row's first id and not the one received, so helpers and Linux ids come out under
    // one name: "com.apple.WebKit.GPU" becomes "com.apple.Safari". An absent identifier ends up
    // here too.
    app.bundleId = std::string(row.bundleIds.front());
  }
  return app;
}

}  // namespace brelvano::core
