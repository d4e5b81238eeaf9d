/*
 * Pins how saved sources are paired with open windows: by exact title, then by title pattern, then
 * by any window of the same app. The exact stage covers all sources before the looser ones begin,
 * so a loose fit can't take a window that another source names exactly. Two tables test the
 * predicates for app identity and title wildcards on their own. The apps of unmatched sources are
 * what distinct_template_apps reduces, and the message tests turn such a list into text.
 */
#include "brelvano/core/template_match.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace brelvano::core {
namespace {

AppIdentity bundle_app(std::string id, std::string name = "Editor") {
  return AppIdentity{std::move(id), std::nullopt, std::move(name)};
}

// The default app equals the default appId of window(), so unless a test overrides one of them
// each window fits by app, and titles and order decide.
TemplateSource source(std::string title, std::optional<std::string> pattern = std::nullopt,
                      AppIdentity app = bundle_app("org.acme.editor")) {
  TemplateSource s;
  s.app = std::move(app);
  s.title = std::move(title);
  s.titlePattern = std::move(pattern);
  return s;
}

CandidateWindow window(std::uint64_t id, std::string title, std::uint32_t z, bool minimized = false,
                       std::optional<std::string> appId = "org.acme.editor",
                       std::string appName = "Editor") {
  return CandidateWindow{std::move(appName), std::move(title), std::move(appId), id, z, minimized};
}

TEST(MatchTemplateSources, ExactTitlesBeatWindowOrder) {
  const std::vector<TemplateSource> sources = {source("Plan - Editor", "* - Editor"),
                                               source("Notes - Editor", "* - Editor")};
  const std::vector<CandidateWindow> windows = {window(10, "Notes - Editor", 0),
                                                window(11, "Plan - Editor", 1)};
  const TemplateMatch m = match_template_sources(sources, windows);
  // Each entry is source index, window id, stage. Window 10 is in front and fits the pattern of
  // source 0, yet source 0 gets 11, whose title is equal.
  EXPECT_EQ(m.matched, (std::vector<MatchedSource>{{0, 11, MatchStage::ExactTitle},
                                                   {1, 10, MatchStage::ExactTitle}}));
  EXPECT_TRUE(m.unmatched.empty());
}

TEST(MatchTemplateSources, LaterExactTitleBeatsEarlierPattern) {
  // Window A (front-most) fits source 0 by pattern and source 1 by its exact title.
  const std::vector<TemplateSource> sources = {source("Old - Editor", "* - Editor"),
                                               source("A - Editor")};
  const std::vector<CandidateWindow> windows = {window(1, "A - Editor", 0), window(2, "Other", 1)};
  const TemplateMatch m = match_template_sources(sources, windows);
  // Source 1 claims window 1 in the exact stage. Window 2, "Other", misses "* - Editor", so source
  // 0 gets it only as a window of the same app. The result is ordered by source, not by the stage
  // that matched.
  EXPECT_EQ(m.matched, (std::vector<MatchedSource>{{0, 2, MatchStage::SameApp},
                                                   {1, 1, MatchStage::ExactTitle}}));
}

TEST(MatchTemplateSources, PatternStageIgnoresCase) {
  const std::vector<TemplateSource> sources = {source("Plan - Editor", "* - Editor")};
  const std::vector<CandidateWindow> windows = {window(5, "Untitled", 0),
                                                window(6, "BUDGET - EDITOR", 1)};
  const TemplateMatch m = match_template_sources(sources, windows);
  EXPECT_EQ(m.matched, (std::vector<MatchedSource>{{0, 6, MatchStage::TitlePattern}}));
}

TEST(MatchTemplateSources, SameAppPrefersShownWindowsFrontMostFirst) {
  const std::vector<TemplateSource> sources = {source("Gone"), source("Gone too"),
                                               source("Gone three")};
  // Given in no particular order; zOrder and the minimised flag decide.
  const std::vector<CandidateWindow> windows = {window(30, "c", 0, true), window(31, "b", 5),
                                                window(32, "a", 2)};
  const TemplateMatch m = match_template_sources(sources, windows);
  // The minimised flag ranks above zOrder: 32 (z 2) comes before 31 (z 5), and 30 is last although
  // its z is 0.
  EXPECT_EQ(m.matched, (std::vector<MatchedSource>{{0, 32, MatchStage::SameApp},
                                                   {1, 31, MatchStage::SameApp},
                                                   {2, 30, MatchStage::SameApp}}));
}

TEST(MatchTemplateSources, EqualKeysKeepTheGivenOrder) {
  // Equal zOrder leaves only the input order, so 8 stays ahead of 7. A sort that isn't stable
  // could swap them.
  const std::vector<TemplateSource> sources = {source("x"), source("y")};
  const std::vector<CandidateWindow> windows = {window(8, "p", 3), window(7, "q", 3)};
  const TemplateMatch m = match_template_sources(sources, windows);
  ASSERT_EQ(m.matched.size(), 2u);
  EXPECT_EQ(m.matched[0].window, 8u);
  EXPECT_EQ(m.matched[1].window, 7u);
}

TEST(MatchTemplateSources, UnmatchedSourcesAndTheRunningFlag) {
  const std::vector<TemplateSource> three = {source("a"), source("b"), source("c")};
  const std::vector<CandidateWindow> two = {window(1, "x", 0), window(2, "y", 1)};
  const TemplateMatch m = match_template_sources(three, two);
  EXPECT_EQ(m.matched,
            (std::vector<MatchedSource>{{0, 1, MatchStage::SameApp}, {1, 2, MatchStage::SameApp}}));
  ASSERT_EQ(m.unmatched.size(), 1u);
  // Both windows are taken by sources 0 and 1. The app of source 2 still has windows, so it counts
  // as running though nothing is left for it.
  EXPECT_EQ(m.unmatched[0].sourceIndex, 2u);
  EXPECT_TRUE(m.unmatched[0].running);
  EXPECT_EQ(m.unmatched[0].app, three[2].app);

  const TemplateMatch none = match_template_sources(three, {});
  EXPECT_TRUE(none.matched.empty());
  ASSERT_EQ(none.unmatched.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(none.unmatched[i].sourceIndex, i);
    EXPECT_FALSE(none.unmatched[i].running);
  }

  // Windows of another application do not make a source "running".
  const std::vector<CandidateWindow> other = {window(3, "a", 0, false, "com.other.App", "Other")};
  const TemplateMatch foreign = match_template_sources(three, other);
  EXPECT_TRUE(foreign.matched.empty());
  EXPECT_FALSE(foreign.unmatched[0].running);
}

TEST(AppIdentityMatches, Table) {
  const AppIdentity by_bundle = bundle_app("org.Acme.Editor", "Editor");
  const AppIdentity by_path{std::nullopt, "C:\\Tools\\Editor.exe", "Editor"};
  const AppIdentity by_dir{std::nullopt, "/opt/tools/", "Tools"};
  const AppIdentity by_name{std::nullopt, std::nullopt, "Editor"};
  const AppIdentity nameless{std::nullopt, std::nullopt, ""};
  // The literal is split because a hex escape would otherwise take the d as another digit. Names
  // ignore case for ASCII letters only, so É and é differ.
  const AppIdentity accented{std::nullopt, std::nullopt,
                             "\xc3\x89"
                             "diteur"};
  struct Case {
    const AppIdentity* app;
    std::optional<std::string_view> id;
    std::string_view name;
    bool expected;
  };
  // When the window has an id, a bundle id is compared with it and nothing else is tried. A stored
  // path is compared by file name, in either slash style, so C:\Tools\Editor.exe fits
  // /opt/tools/editor.exe; the extension counts, and a mismatch doesn't fall back to the names.
  // Names decide for by_name, and for a bundle identity when the window has no id.
  const Case cases[] = {
      {&by_bundle, "ORG.ACME.EDITOR", "Whatever", true},
      {&by_bundle, "org.other.editor", "Editor", false},  // a bundle id never falls back
      {&by_bundle, std::nullopt, "EDITOR", true},         // no app id: the names decide
      {&by_bundle, std::nullopt, "Viewer", false},
      {&by_path, "/opt/tools/editor.exe", "x", true},
      {&by_path, "c:/tools/EDITOR.EXE", "x", true},
      {&by_path, "/opt/tools/editor", "Editor", false},
      {&by_dir, "/opt/tools/", "x", true},
      {&by_dir, "\\OPT\\TOOLS\\", "x", true},
      {&by_dir, "/usr/opt/tools/", "x", false},
      {&by_dir, "/opt/tools/editor", "Tools", false},
      {&by_name, "some.id", "editor", true},
      {&by_name, "some.id", "Editor 2", false},
      {&nameless, "some.id", "", false},
      {&nameless, std::nullopt, "", false},
      {&accented, std::nullopt,
       "\xc3\xa9"
       "diteur",
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app_identity_matches(*c.app, c.id, c.name), c.expected)
        << c.app->appName << " / " << c.id.value_or("(no id)") << " / " << c.name;
  }
  // Full lower-casing applies to program paths: "İ" lower-cases to "i̇".
  const AppIdentity dotted{std::nullopt, "/opt/\xc4\xb0x", "x"};
  EXPECT_TRUE(app_identity_matches(dotted, "/OPT/i\xcc\x87X", "y"));
}

TEST(TitleMatchesPattern, Wildcards) {
  struct Case {
    std::string_view pattern;
    std::string_view title;
    bool expected;
  };
  // The pattern must cover the title to its end: "a*b" fits "axyb" but not "abc". A star may stand
  // for nothing and has to be tried at later places too: in "abxbc" the second star of "a*b*c"
  // takes "xb". A ? takes exactly one scalar after lower-casing, and wildcard signs in the title
  // are plain characters.
  const Case cases[] = {
      {"*", "", true},
      {"*", "anything at all", true},
      {"**", "", true},
      {"?", "x", true},
      {"?", "", false},
      {"?", "xy", false},
      {"?", "\xc3\xa9", true},   // one scalar, two bytes
      {"?", "\xc4\xb0", false},  // İ lower-cases to two scalars
      {"??", "\xc4\xb0", true},
      {"a*b", "ab", true},
      {"a*b", "axyb", true},
      {"a*b", "abc", false},
      {"a*b*c", "abxbc", true},
      {"a*b*c", "abxb", false},
      {"*b*c", "xbybzc", true},
      {"* - Editor", "BUDGET - EDITOR", true},
      {"* - Editor", " - Editor", true},
      {"* - Editor", "- Editor", false},
      {"* - a?b?", "x - a*b?", true},
      {"* - a?b?", "x - ab", false},
      {"abc", "ABC", true},
      {"abc", "abcd", false},
      // Full lower-casing, final sigma included.
      {"*\xce\xbf\xcf\x83", "\xce\x9f\xce\x94\xce\x9f\xce\xa3", false},  // not a final sigma
      {"*\xce\xbf\xcf\x82", "\xce\x9f\xce\x94\xce\x9f\xce\xa3", true},   // ΟΔΟΣ -> οδος
      {"\xce\xbf\xce\xb4\xce\xbf\xcf\x82", "\xce\x9f\xce\x94\xce\x9f\xce\xa3", true},
      {"\xce\xbf\xce\xb4\xce\xbf\xcf\x83", "\xce\x9f\xce\x94\xce\x9f\xce\xa3", false},
      {"i\xcc\x87stanbul", "\xc4\xb0STANBUL", true},
      {"* - ?", "a - \xff", true},  // an invalid byte counts as one character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(title_matches_pattern(c.pattern, c.title), c.expected)
        << "'" << c.pattern << "' vs '" << c.title << "'";
  }
}

TEST(TitleMatchesPattern, HugeTitlesAreCutAndStayFast) {
  // Another program can set a title of any length; the comparison stops at a
  // bounded number of scalars, so the availability check does not stall.
  const std::string huge(1 << 20, 'a');
  // Each of the 2000 stars is a place to back up to, and the title has no b to end on. Retrying
  // them in every combination would take far too long; returning only to the latest star keeps the
  // work near pattern length times title length.
  std::string adversarial_pattern;
  for (int i = 0; i < 2000; ++i) {
    adversarial_pattern += "a*";
  }
  adversarial_pattern += "b";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(title_matches_pattern("*a", huge));
  EXPECT_FALSE(title_matches_pattern("*b", huge));
  EXPECT_FALSE(title_matches_pattern(adversarial_pattern, huge));
  // No window fits "* - Editor", so 6 sources and 20 windows allow up to 120 fruitless pattern
  // checks on long titles before the same-app stage fills all six.
  std::vector<TemplateSource> sources(6, source("x", "* - Editor"));
  std::vector<CandidateWindow> windows;
  for (std::uint32_t i = 0; i < 20; ++i) {
    windows.push_back(window(i, huge, i));
  }
  const TemplateMatch m = match_template_sources(sources, windows);
  EXPECT_EQ(m.matched.size(), 6u);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::seconds(2));
}

TEST(MakeCandidateWindow, OutsideTextIsMadeValidAndCapped) {
  std::string huge = "Plan \xff - ";
  huge += std::string(1 << 20, 'x');
  // The name ends in a lead byte with no continuation and the id in a stray continuation byte;
  // each becomes one U+FFFD, the bytes ef bf bd.
  const CandidateWindow w = make_candidate_window(7, "Ed\xc3", huge, "org.acme\x80", 3, true);
  EXPECT_EQ(w.id, 7u);
  EXPECT_EQ(w.zOrder, 3u);
  EXPECT_TRUE(w.isMinimized);
  EXPECT_EQ(w.appName, "Ed\xef\xbf\xbd");
  EXPECT_EQ(w.appId, std::optional<std::string>("org.acme\xef\xbf\xbd"));
  EXPECT_TRUE(is_valid_utf8(w.title));
  EXPECT_EQ(count_scalars(w.title), kMaxMatchTextScalars);
  EXPECT_EQ(w.title.rfind("Plan \xef\xbf\xbd - x", 0), 0u);
  EXPECT_EQ(make_candidate_window(1, "A", "t", std::nullopt, 0, false).appId, std::nullopt);
}

TEST(DistinctTemplateApps, DeduplicatesEqualIdentitiesOnly) {
  // The same name under two bundle ids remains two apps. The first two entries differ in index and
  // running flag, yet their equal app makes them one, listed where it first appeared.
  const AppIdentity a = bundle_app("com.a", "Same");
  const AppIdentity b = bundle_app("com.b", "Same");
  const std::vector<UnmatchedSource> unmatched = {{a, 0, false}, {a, 1, true}, {b, 2, false}};
  EXPECT_EQ(distinct_template_apps(unmatched), (std::vector<AppIdentity>{a, b}));
}

TEST(ComboStartMessages, JoinedNames) {
  const std::vector<AppIdentity> apps = {bundle_app("com.a", "Editor"), bundle_app("com.b", ""),
                                         bundle_app("com.c", "Viewer")};
  // A nameless app keeps its empty place between the commas here, while the suffix below skips it
  // and is empty if no name remains. The suffix brings its own leading space, so it can follow
  // another sentence directly.
  EXPECT_EQ(combo_none_open_message(apps),
            "None of this combo's windows are open (Editor, , Viewer).");
  EXPECT_EQ(combo_not_found_suffix(apps), " Not found: Editor, Viewer.");
  const std::vector<AppIdentity> nameless = {bundle_app("com.b", "")};
  EXPECT_EQ(combo_not_found_suffix(nameless), "");
  EXPECT_EQ(combo_none_open_message(std::vector<AppIdentity>{bundle_app("x", "Editor")}),
            "None of this combo's windows are open (Editor).");
}

}  // namespace
}  // namespace brelvano::core
