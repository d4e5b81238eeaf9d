/*
 * Checks the rules that decide when a presenter window is unsuitable for sharing and what the user
 * is told. One function judges the window's facts against the canvas size, another turns the
 * judgement into text, and a third remembers the last judgement so that a lasting situation is
 * reported once. That memory outlives a call, so a test that uses it must reset it first.
 */
#include "../runtime/canvas/sharing_warnings.hpp"

#include <gtest/gtest.h>

namespace brelvano::app {
namespace {

// A window that is neither minimized nor hidden, with a known size.
PresenterWindowFacts sized(std::uint32_t w, std::uint32_t h) { return {false, std::pair{w, h}, false}; }

TEST(SharingWarningRules, FirstMatchWins) {
  struct Case {
    PresenterWindowFacts facts;
    SharingWarning want;
  };
  // Hidden comes before minimized, and minimized before too small. One pixel short on either side
  // is too small, an exact fit is fine, and an unknown size gives no warning.
  const Case cases[] = {
      {sized(1920, 1080), SharingWarning::ok},
      {sized(2000, 1200), SharingWarning::ok},
      {sized(1920, 1079), SharingWarning::tooSmall},
      {sized(1919, 1080), SharingWarning::tooSmall},
      {{false, std::nullopt, false}, SharingWarning::ok},
      {{true, std::pair{10u, 10u}, false}, SharingWarning::minimized},
      {{true, std::pair{10u, 10u}, true}, SharingWarning::hidden},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_sharing_warning(c.facts, 1920, 1080), c.want);
}

TEST(SharingWarningRules, TooSmallNamesTheWindowAndCanvasSizes) {
  EXPECT_EQ(sharing_warning_text(SharingWarning::tooSmall, sized(1920, 1079), 1920, 1080),
            "The Brelvano Presenter window is smaller than the output (1920\u00d71079 < 1920\u00d71080). Viewers "
            "see a lower-resolution canvas; enlarge the window or move it to a second display.");
  EXPECT_EQ(sharing_warning_text(SharingWarning::minimized, {}, 1280, 720),
            "The Brelvano Presenter window is minimized, so your meeting app can't capture it. Restore it to keep "
            "sharing.");
}

// A text comes back only when the situation changes to one that needs a warning. Going back to ok
// is silent but is remembered, so the next minimizing warns again.
TEST(SharingWarningRules, EachSituationWarnsOncePerChange) {
  reset_sharing_warning();
  const PresenterWindowFacts minimised{true, std::nullopt, false};
  EXPECT_TRUE(note_sharing_situation(minimised, 1280, 720).has_value());
  EXPECT_FALSE(note_sharing_situation(minimised, 1280, 720).has_value());
  EXPECT_FALSE(note_sharing_situation(sized(1280, 720), 1280, 720).has_value()) << "restored: ok, silently";
  EXPECT_TRUE(note_sharing_situation(minimised, 1280, 720).has_value()) << "minimised again warns again";
  const auto small = note_sharing_situation(sized(1000, 700), 1280, 720);
  ASSERT_TRUE(small.has_value()) << "another situation warns at once";
  EXPECT_NE(small->find("1000\u00d7700 < 1280\u00d7720"), std::string::npos);
  EXPECT_FALSE(note_sharing_situation(sized(1000, 700), 1280, 720).has_value());
  reset_sharing_warning();
  EXPECT_TRUE(note_sharing_situation(sized(1000, 700), 1280, 720).has_value()) << "a new Presenter starts afresh";
  EXPECT_EQ(last_sharing_warning(), SharingWarning::tooSmall);
  // The check measures against the running canvas: a 720p canvas in a 1280x720 window is
  // fine whatever the output setting says now.
  EXPECT_FALSE(note_sharing_situation(sized(1280, 720), 1280, 720).has_value());
  EXPECT_EQ(last_sharing_warning(), SharingWarning::ok);
}

}  // namespace
}  // namespace brelvano::app
