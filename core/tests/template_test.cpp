/*
 * Checks how a window title becomes a wildcard pattern, how a window's identifier is sorted into
 * an app identity, and how combo errors read as text. The tests share no state and compare whole
 * results, so a moved field or a changed word in a message fails here.
 */
#include "brelvano/core/template.hpp"

#include <gtest/gtest.h>

namespace brelvano::core {
namespace {

TEST(DeriveTitlePattern, Table) {
  struct Case {
    std::string_view title;
    std::optional<std::string_view> pattern;
  };
  // The text before the last separator becomes one *, and a * or ? in the kept part becomes ?, so
  // "x - a*b?" gives "* - a?b?". A hyphen with nothing after it is passed over, which lets "A | B
  // - " fall back to the bar.
  const Case cases[] = {
      {"Report.pdf - Viewer", "* - Viewer"},
      {"A - B | C", "* - B | C"},
      {"A | B - ", "* | B - "},
      {"A \u2014 Notes", "* \u2014 Notes"},
      {"A \u2013 Notes", "* \u2013 Notes"},
      {"Untitled", std::nullopt},
      {" - Notes", std::nullopt},
      {"x - a*b?", "* - a?b?"},
      {"x - y - z", "* - z"},
      {"a - b - ", std::nullopt},  // only the last hyphen separator is looked at
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = derive_title_pattern(c.title);
    if (c.pattern) {
      // Stops the test on an empty result, because the next line dereferences it.
      ASSERT_TRUE(got.has_value()) << c.title;
      EXPECT_EQ(*got, *c.pattern) << c.title;
    } else {
      EXPECT_FALSE(got.has_value()) << c.title << " gave " << got.value_or("");
    }
  }
}

TEST(AppIdentityForWindow, PathOrBundleId) {
  EXPECT_EQ(app_identity_for_window("org.acme.Editor", "Editor"),
            (AppIdentity{"org.acme.Editor", std::nullopt, "Editor"}));
  EXPECT_EQ(app_identity_for_window("/usr/bin/editor", "Editor"),
            (AppIdentity{std::nullopt, "/usr/bin/editor", "Editor"}));
  EXPECT_EQ(app_identity_for_window("C:\\e.exe", "E"),
            (AppIdentity{std::nullopt, "C:\\e.exe", "E"}));
  // An empty identifier is kept as a present but empty first field, while nullopt leaves both
  // optional fields unset.
  EXPECT_EQ(app_identity_for_window("", "E"), (AppIdentity{"", std::nullopt, "E"}));
  EXPECT_EQ(app_identity_for_window(std::nullopt, "E"),
            (AppIdentity{std::nullopt, std::nullopt, "E"}));
}

TEST(ComboError, Messages) {
  EXPECT_EQ((ComboError{ComboError::SchemaTooNew{3}}).message(),
            "combo schema version 3 is newer than this app supports (2)");
  EXPECT_EQ((ComboError{ComboError::InvalidJson{"missing member \"id\""}}).message(),
            "invalid combo JSON: missing member \"id\"");
}

}  // namespace
}  // namespace brelvano::core
