/*
 * Checks the catalogue of work applications and the decision, built on it, to hide a window's
 * application. Identifiers are reduced to a key first: the last path part, without outer white
 * space, compared without regard to ASCII case. The same key serves catalogue lookup, matching of
 * two ids, the user's hidden and shown lists, and their clean-up, so a change to it reaches all of
 * these tests. The one-off check and the prepared key sets must give equal answers.
 */
#include "brelvano/core/work_apps.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "brelvano/core/json.hpp"
#include "brelvano/core/json_write.hpp"
#include "brelvano/core/settings.hpp"

namespace brelvano::core {
namespace {

// Turns a failed lookup into a printable name, so the tables can state "(none)" and no null
// pointer is followed.
std::string_view work_found_name(std::string_view id) {
  const KnownApp* app = find_work_app(id);
  return app ? app->name : std::string_view{"(none)"};
}

TEST(WorkAppCatalogue, RowsNamesKindsAndIdentifierCount) {
  const auto rows = work_app_catalogue();
  ASSERT_EQ(rows.size(), 65u);
  EXPECT_EQ(rows.front().name, "Safari");
  EXPECT_EQ(work_app_kind_string(rows.front().kind), "browser");
  EXPECT_EQ(rows.back().name, "Jira");
  EXPECT_EQ(work_app_kind_string(rows.back().kind), "productivity");

  // Kinds come in the order of the enumeration, with the catalogue's row counts.
  const std::vector<std::size_t> expected_counts = {11, 11, 21, 5, 11, 6};
  // Indexed by the kind's number, so a seventh kind needs a longer vector here, or the increment
  // below writes past its end.
  std::vector<std::size_t> counts(6, 0);
  int last_kind = 0;
  std::size_t macos_and_windows_ids = 0;
  std::set<std::string_view> names;
  for (const KnownApp& row : rows) {
    const int kind = static_cast<int>(row.kind);
    // The kind may stay the same or rise but never fall, which keeps the rows of one kind
    // together.
    EXPECT_GE(kind, last_kind) << row.name;
    last_kind = kind;
    ++counts[static_cast<std::size_t>(kind)];
    // The Linux identifiers sit in a list of their own and are not part of this total.
    macos_and_windows_ids += row.identifiers.size();
    // insert reports false for a name already in the set, so this catches duplicate names.
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
  }
  EXPECT_EQ(counts, expected_counts);
  EXPECT_EQ(macos_and_windows_ids, 159u);
  // With 11 rows in each of the first two kinds, index 21 is the last row of the second. Index 43
  // opens the fourth kind (11 + 11 + 21) and 48 the fifth, so these checks notice a row that has
  // moved across a boundary.
  EXPECT_EQ(rows[21].name, "PowerShell");
  EXPECT_EQ(rows[28].name, "JetBrains IDEs");
  EXPECT_EQ(rows[43].name, "Keynote, Pages and Numbers");
  EXPECT_EQ(rows[48].name, "Figma");
}

TEST(WorkAppCatalogue, ListWorkAppsSendsNamesAndKindsOnly) {
  JsonWriter w(JsonLayout::Compact);
  write_work_apps(w);
  const std::string text = w.take();
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(
      text.rfind(
          R"([{"name":"Safari","kind":"browser"},{"name":"Google Chrome","kind":"browser"},)", 0),
      0u);
  EXPECT_TRUE(text.ends_with(R"({"name":"Jira","kind":"productivity"}])")) << text;
  const auto value = parse_json(text);
  ASSERT_TRUE(value.has_value());
  ASSERT_EQ(value->size(), 65u);
  for (const Json& row : *value) {
    // Name and kind are the two members; the identifiers must not appear in the list.
    EXPECT_EQ(row.size(), 2u);
  }
}

TEST(WorkAppCatalogue, EveryIdentifierFindsItsOwnRow) {
  // A Linux id that an earlier row also claims would send the window to the
  // wrong row; prefix patterns are checked with a sample key.
  for (const KnownApp& row : work_app_catalogue()) {
    for (auto ids : {row.identifiers, row.linuxIdentifiers}) {
      for (std::string_view id : ids) {
        // An entry with a slash or outer spaces could not equal a key, since both are removed from
        // the window's id before the lookup.
        EXPECT_EQ(app_key(id), id) << "an identifier must be its own key";
        std::string probe(id);
        // A star stands for at least one further character, so it is replaced with an x to make an
        // id that the pattern should match.
        if (!probe.empty() && probe.back() == '*') {
          probe.back() = 'x';
        }
        // Compares addresses, so the lookup has to return the catalogue's own row and not an equal
        // copy.
        EXPECT_EQ(find_work_app(probe), &row) << id;
      }
    }
  }
}

TEST(FindWorkApp, KeyRules) {
  struct Case {
    std::string_view id;
    std::string_view row;
  };
  // Prefix patterns need something after the prefix: "com.jetbrains." finds nothing, but with
  // "goland" added it finds its row. Other entries match in full, so "com.apple.Safari.extra" is
  // unknown. An id that ends in a separator has an empty key and finds nothing.
  const Case cases[] = {
      {" com.apple.Safari ", "Safari"},
      {"COM.APPLE.SAFARI", "Safari"},
      {"\u00a0com.apple.Safari\u3000", "Safari"},
      {"com.apple.Safari.extra", "(none)"},
      {"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", "Google Chrome"},
      {"/opt/apps/chrome.exe", "Google Chrome"},
      {"com.jetbrains.intellij.ce", "JetBrains IDEs"},
      {"com.JETBRAINS.goland", "JetBrains IDEs"},
      {"com.jetbrains.", "(none)"},
      {"com.jetbrains", "(none)"},
      {"com.adobe.PremierePro.24", "Adobe Creative Cloud apps"},
      {"com.adobe.PremierePro.", "(none)"},
      {"/usr/bin/", "(none)"},
      {"C:\\Tools\\", "(none)"},
      {"", "(none)"},
      {"   ", "(none)"},
      {"*", "(none)"},
      // A Linux desktop's own identifiers.
      {"firefox-esr", "Firefox"},
      {"/usr/lib/firefox-esr/firefox-esr", "Firefox"},
      {"org.mozilla.firefox", "Firefox"},
      {"chromium", "Chromium"},
      {"/usr/lib/chromium/chromium", "Chromium"},
      {"google-chrome", "Google Chrome"},
      {"/opt/google/chrome/chrome", "Google Chrome"},
      {"code", "Visual Studio Code"},
      {"/usr/share/code/code", "Visual Studio Code"},
      {"org.gnome.Terminal", "Terminal"},
      {"/usr/libexec/gnome-terminal-server", "Terminal"},
      {"org.kde.konsole", "Terminal"},
      {"kitty", "kitty"},
      {"Alacritty", "Alacritty"},
      {"libreoffice-writer", "LibreOffice"},
      {"/usr/lib/libreoffice/program/soffice.bin", "LibreOffice"},
      {"libreoffice-", "(none)"},
      {"jetbrains-idea-ce", "JetBrains IDEs"},
      {"jetbrains-pycharm", "JetBrains IDEs"},
      {"blender", "Blender"},
      {"obsidian", "Obsidian"},
      {"md.obsidian.Obsidian", "Obsidian"},
      {"/usr/lib/jvm/java-17-openjdk-amd64/bin/java", "(none)"},
      {"org.chatclient.desktop", "(none)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(work_found_name(c.id), c.row) << "id '" << c.id << "'";
  }
}

TEST(AppIdsMatch, KeysAndCase) {
  // A path on one side matches a bare id on the other, since both have the same last part.
  EXPECT_TRUE(
      app_ids_match("/Applications/Tools/org.chatclient.desktop", "org.chatclient.desktop"));
  EXPECT_TRUE(app_ids_match("C:\\x\\Tool.EXE", "/y/tool.exe"));
  // The literals are split because the "d" after the escape is a hexadecimal digit and would be
  // read as part of it. Case is ignored for ASCII letters only, so these two differ.
  EXPECT_FALSE(
      app_ids_match("\xc3\x89"
                    "diteur",
                    "\xc3\xa9"
                    "diteur"));  // É and é
  // Empty keys match nothing, not even each other; otherwise one blank list entry would catch
  // every window without an id.
  EXPECT_FALSE(app_ids_match("", ""));
  EXPECT_FALSE(app_ids_match("x/", "x/"));
  EXPECT_FALSE(app_ids_match("abc", "abcd"));
  // Both kinds of slash separate parts, whatever the platform, and the last one of either kind
  // counts.
  EXPECT_EQ(app_key("a/b\\c"), "c");
  EXPECT_EQ(app_key("a\\b/"), "");
  EXPECT_EQ(app_key("plain"), "plain");
  // Invalid UTF-8 is compared as bytes and never mistaken for white space.
  EXPECT_EQ(app_key("\xc2 id \xe2\x80"), "\xc2 id \xe2\x80");
}

TEST(IsAppHidden, RuleOrder) {
  const std::vector<std::string> none;
  const std::vector<std::string> chat = {"/Applications/Tools/org.chatclient.desktop"};
  const std::vector<std::string> chat_shown = {"ORG.CHATCLIENT.DESKTOP"};
  const std::vector<std::string> terminal = {"com.apple.Terminal"};

  const AppVisibilityRules rule_on{none, none, true};
  const AppVisibilityRules rule_off{none, none, false};
  // A window without a usable key stays visible even with the rule on, since nothing is known
  // about its application.
  EXPECT_FALSE(is_app_hidden(rule_on, std::nullopt));
  EXPECT_FALSE(is_app_hidden(rule_on, "x/"));
  EXPECT_FALSE(is_app_hidden(rule_on, "C:\\Apps\\"));
  EXPECT_FALSE(is_app_hidden(rule_on, "com.apple.Terminal"));
  // This id has a key but is in no catalogue row, which is what the rule hides.
  EXPECT_TRUE(is_app_hidden(rule_on, "org.chatclient.desktop"));
  EXPECT_FALSE(is_app_hidden(rule_off, "com.apple.Terminal"));
  EXPECT_FALSE(is_app_hidden(rule_off, "org.chatclient.desktop"));
  // Linux windows of work applications stay visible with the rule on.
  EXPECT_FALSE(is_app_hidden(rule_on, "firefox-esr"));
  EXPECT_FALSE(is_app_hidden(rule_on, "/usr/libexec/gnome-terminal-server"));

  // hiddenApps beats shownApps, and both beat the rule.
  EXPECT_TRUE(is_app_hidden({chat, chat_shown, false}, "org.chatclient.desktop"));
  EXPECT_FALSE(is_app_hidden({none, chat_shown, true}, "org.chatclient.desktop"));
  EXPECT_TRUE(is_app_hidden({terminal, none, true}, "com.apple.Terminal"));
  // The same entry is in both lists, and hidden wins. The id still matches with its spaces and
  // different case.
  EXPECT_TRUE(is_app_hidden({terminal, terminal, true}, " com.apple.terminal "));
}

TEST(IsAppHidden, ReadsTheSettingsSnapshot) {
  Settings settings;
  EXPECT_TRUE(settings.hideNonWorkApps);
  EXPECT_TRUE(is_app_hidden(settings, "org.chatclient.desktop"));
  // Visible by default because the catalogue knows it, not because of a list entry.
  EXPECT_FALSE(is_app_hidden(settings, "org.gnome.Terminal"));
  settings.shownApps = {"org.chatclient.desktop"};
  EXPECT_FALSE(is_app_hidden(settings, "org.chatclient.desktop"));
  settings.hiddenApps = {"/usr/libexec/gnome-terminal-server"};
  // This is a work application with the rule on, so the hidden entry, stored as a path, is what
  // hides it.
  EXPECT_TRUE(is_app_hidden(settings, "gnome-terminal-server"));
  // Clears both lists, so the next answer depends on the switch alone.
  settings = Settings{};
  settings.hideNonWorkApps = false;
  EXPECT_FALSE(is_app_hidden(settings, "org.chatclient.desktop"));
}

// The keys derived once for a listing answer as the per-window check does,
// blank and white-space-only entries included.
TEST(AppVisibilityKeys, AnswersAsIsAppHidden) {
  // The blank entries and "x/" have empty keys. Had they been kept in the set, the ids "", " " and
  // "x/" below would be hidden by one form and shown by the other.
  const std::vector<std::string> hidden = {"", "  ", "/Applications/Tools/org.chatclient.desktop",
                                           "x/", " \u00a0com.apple.Terminal\u00a0"};
  const std::vector<std::string> shown = {"ORG.CHATCLIENT.DESKTOP", "C:\\Apps\\Notes.exe",
                                          "unknown-tool", "\t"};
  const std::vector<std::string> none;
  // Covers no id, empty keys, ids in one or both lists, work applications in neither, an unknown
  // one and invalid UTF-8.
  const std::vector<std::optional<std::string_view>> ids = {
      std::nullopt, "", " ", "x/", "org.chatclient.desktop", "com.apple.terminal",
      "notes.exe", "/opt/vendor/bin/unknown-tool", "firefox-esr", "jetbrains-idea-ce",
      "org.other.app", "\xc2 id \xe2\x80"};
  for (const AppVisibilityRules& rules :
       {AppVisibilityRules{hidden, shown, true}, AppVisibilityRules{hidden, shown, false},
        AppVisibilityRules{none, shown, true}, AppVisibilityRules{hidden, none, true},
        AppVisibilityRules{none, none, false}}) {
    // Built once for each set of rules and then asked about every id, as a window listing would
    // do.
    const AppVisibilityKeys keys(rules);
    for (const auto& id : ids) {
      // The one-off check is the reference here, so this proves agreement; the right answers
      // themselves are fixed in the tests above.
      EXPECT_EQ(keys.is_hidden(id), is_app_hidden(rules, id))
          << (id ? std::string(*id) : "no id") << " hideNonWorkApps " << rules.hideNonWorkApps;
    }
  }
}

TEST(NormalizeAppIdList, KeysFirstSpellingAndCap) {
  const std::vector<std::string> input = {" com.a.App ", "com.a.app", "", "x/", "dir/com.b.Tool"};
  // " com.a.App " is stored trimmed and in its first spelling, and the lower-case repeat is
  // dropped. The blank entry and "x/" have no key and vanish, and "dir/" is cut from the last one.
  EXPECT_EQ(normalize_app_id_list(input), (std::vector<std::string>{"com.a.App", "com.b.Tool"}));

  std::vector<std::string> distinct;
  for (int i = 0; i < 300; ++i) {
    distinct.push_back("app." + std::to_string(i));
  }
  const auto capped = normalize_app_id_list(distinct);
  // The first 256 entries are kept in order and the rest are dropped without an error.
  ASSERT_EQ(capped.size(), 256u);
  EXPECT_EQ(capped.front(), "app.0");
  EXPECT_EQ(capped.back(), "app.255");

  const std::vector<std::string> copies(300, "com.same.App");
  // 300 equal ids shrink to one entry.
  EXPECT_EQ(normalize_app_id_list(copies), (std::vector<std::string>{"com.same.App"}));

  // The input is left as it was.
  EXPECT_EQ(input[0], " com.a.App ");
}

}  // namespace
}  // namespace brelvano::core
