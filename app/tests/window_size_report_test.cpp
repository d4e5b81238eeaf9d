// The words and JSON of window fitting's batch reports and of the window-size state.
#include <gtest/gtest.h>

#include <filesystem>

#include "brelvano/capture/test_pattern.hpp"
#include "runtime/window_size/fit_report.hpp"
#include "runtime/window_size/window_size_state.hpp"

namespace brelvano::app {
namespace {

// The comparison is exact and nothing is trimmed. A name of nothing but white space counts as
// blank, yet " Unknown" with a leading space and "unknown" in lower case pass through as they are,
// and " Notes " keeps both its spaces.
TEST(FitReportWords, SourceLabelsReplaceOnlyBlankAndUnknownNames) {
  const struct {
    std::string_view name;
    std::string_view label;
  } cases[] = {
      {"", "This window"},         {"   ", "This window"},   {"\t \n", "This window"},
      {"Unknown", "This window"},  {"unknown", "unknown"},    {" Unknown", " Unknown"},
      {" Notes ", " Notes "},      {"XTerm", "XTerm"},
  };
  for (const auto& c : cases) EXPECT_EQ(source_label(c.name), c.label) << '"' << c.name << '"';
}

// There is no comma before the "and", and a comma inside a text is left alone, so the single text
// "a, b" comes back unchanged.
TEST(FitReportWords, JoinEnglishUsesCommasThenAnd) {
  const struct {
    std::vector<std::string> texts;
    std::string_view joined;
  } cases[] = {
      {{}, ""},
      {{"a, b"}, "a, b"},
      {{"a", "b"}, "a and b"},
      {{"a", "b", "c"}, "a, b and c"},
      {{"a", "b", "c", "d"}, "a, b, c and d"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_english(c.texts), c.joined);
}

TEST(FitReportWords, SkipsCarryTheirReasonsLabel) {
  const struct {
    // Each reason has two texts: a name for programs, which the JSON gives as "reason", and a
    // label for people, which it gives as "detail" and the messages put in brackets. For NoCell
    // they are "noCell" and "not in the layout".
    FitSkipReason reason;
    std::string_view name;
    std::string_view label;
  } cases[] = {
      {FitSkipReason::TestPattern, "testPattern", "test pattern"},
      {FitSkipReason::NoCell, "noCell", "not in the layout"},
      {FitSkipReason::Minimized, "minimized", "minimized"},
      {FitSkipReason::Hidden, "hidden", "not on screen"},
      {FitSkipReason::FullScreen, "fullScreen", "full screen"},
      {FitSkipReason::Elevated, "elevated", "runs as administrator"},
      {FitSkipReason::Gone, "gone", "window closed"},
      {FitSkipReason::UserResized, "userResized", "you sized it"},
      {FitSkipReason::Accessibility, "accessibility", "needs Accessibility permission"},
      {FitSkipReason::NotResized, "notResized", "not resized by Brelvano"},
      {FitSkipReason::Refused, "refused", "the app refused"},
  };
  for (const auto& c : cases) {
    // The caller passes just the reason; the label in the expected FitSkip must have been filled
    // in by fit_skip itself.
    const auto skip = fit_skip(7, "XTerm", c.reason);
    EXPECT_EQ(skip, (FitSkip{7, "XTerm", c.reason, std::string(c.label)}));
    EXPECT_EQ(fit_skip_reason_name(c.reason), c.name);
  }
}

LabelledSource src(std::uint32_t id, std::string label) { return {id, std::move(label)}; }

// A message is built from sentences in a fixed order: the windows done, the ink that was cleared,
// the skipped ones, then the partial ones. One window is called by its label, several by their
// number. Some cases replace this: a lone test pattern, an empty tally and an automatic run in
// which every skip is for Accessibility have sentences of their own.
TEST(FitReportWords, Summaries) {
  const struct {
    std::string_view what;
    WindowSizeAction action;
    // An automatic run leaves out what went well and the windows the user sized. With XTerm done
    // and Notes skipped as UserResized nothing remains, so the message is empty and the level
    // stays Info.
    bool automatic;
    // In order: the windows done, those that went part of the way, the skips, and how many windows
    // were resized. A partial window is in the first list too, so XTerm and Client with Client
    // partial read as "2 windows". The last number decides on the ink sentence of a fit: with 0
    // the window already had its shape and no ink was touched. A restore says nothing about ink
    // even when the number is 1.
    FitTally tally;
    std::string_view message;
    // Warn goes with a partial window or a skip that the message tells of; an empty tally is Info
    // for a fit and for a restore.
    ToastLevel level;
  } cases[] = {
      {"two done, one resized, one minimized", WindowSizeAction::FitToCell, false,
       {{src(1, "XTerm"), src(2, "Firefox")}, {}, {fit_skip(3, "Notes", FitSkipReason::Minimized)}, 1},
       "2 windows have the shape of their cells. Persistent ink on resized windows was cleared. Skipped Notes "
       "(minimized).",
       ToastLevel::Warn},
      {"one done already in shape", WindowSizeAction::FitToCell, false, {{src(1, "XTerm")}, {}, {}, 0},
       "XTerm has the shape of its cell.", ToastLevel::Info},
      {"one done and resized", WindowSizeAction::FitToCell, false, {{src(1, "XTerm")}, {}, {}, 1},
       "XTerm has the shape of its cell. Persistent ink on it was cleared.", ToastLevel::Info},
      {"only a test pattern", WindowSizeAction::FitToCell, false,
       {{}, {}, {fit_skip(9, "Test Pattern", FitSkipReason::TestPattern)}, 0},
       "Test patterns have no real window to resize.", ToastLevel::Warn},
      {"a test pattern and a window out of the layout", WindowSizeAction::FitToCell, false,
       {{}, {}, {fit_skip(9, "Test Pattern", FitSkipReason::TestPattern), fit_skip(4, "Notes", FitSkipReason::NoCell)}, 0},
       "Skipped Test Pattern (test pattern) and Notes (not in the layout).", ToastLevel::Warn},
      {"nothing to fit", WindowSizeAction::Sharpest, false, {}, "There are no windows to fit.", ToastLevel::Info},
      {"automatic, only a window the user sized", WindowSizeAction::FitToCell, true,
       {{src(1, "XTerm")}, {}, {fit_skip(2, "Notes", FitSkipReason::UserResized)}, 1}, "", ToastLevel::Info},
      {"automatic, two without Accessibility", WindowSizeAction::FitToCell, true,
       {{}, {}, {fit_skip(1, "XTerm", FitSkipReason::Accessibility), fit_skip(2, "Notes", FitSkipReason::Accessibility)}, 0},
       "Brelvano needs Accessibility permission to fit windows to the layout.", ToastLevel::Warn},
      {"automatic, Accessibility and minimized", WindowSizeAction::FitToCell, true,
       {{}, {}, {fit_skip(1, "XTerm", FitSkipReason::Accessibility), fit_skip(2, "Notes", FitSkipReason::Minimized)}, 0},
       "Couldn't fit XTerm (needs Accessibility permission) and Notes (minimized) to the layout.", ToastLevel::Warn},
      {"a partial window comes last", WindowSizeAction::FitToCell, false,
       {{src(1, "XTerm"), src(2, "Client")}, {src(2, "Client")}, {fit_skip(3, "Notes", FitSkipReason::Hidden)}, 2},
       "2 windows have the shape of their cells. Persistent ink on resized windows was cleared. Skipped Notes (not on "
       "screen). Client only went part of the way: the app limits its size.",
       ToastLevel::Warn},
      {"automatic partial", WindowSizeAction::FitToCell, true, {{src(2, "Client")}, {src(2, "Client")}, {}, 1},
       "Client only went part of the way: the app limits its size.", ToastLevel::Warn},
      {"restore with nothing to restore", WindowSizeAction::Restore, false, {},
       "Brelvano hasn't resized any windows, so there is nothing to restore.", ToastLevel::Info},
      {"restore one", WindowSizeAction::Restore, false, {{src(1, "XTerm")}, {}, {}, 1},
       "XTerm is back to its original size.", ToastLevel::Info},
      {"restore two and one gone", WindowSizeAction::Restore, false,
       {{src(1, "XTerm"), src(2, "Client")}, {}, {fit_skip(3, "Notes", FitSkipReason::Gone)}, 2},
       "2 windows are back to their original size. Couldn't restore Notes (window closed).", ToastLevel::Warn},
      {"restore none, one refused", WindowSizeAction::Restore, false,
       {{}, {}, {fit_skip(3, "Notes", FitSkipReason::Refused)}, 0}, "Couldn't restore Notes (the app refused).",
       ToastLevel::Warn},
  };
  for (const auto& c : cases) {
    const auto report = summarize_fit_report(c.action, c.automatic, c.tally);
    EXPECT_EQ(report.message, c.message) << c.what;
    EXPECT_EQ(report.level, c.level) << c.what;
    EXPECT_EQ(report.action, c.action) << c.what;
    EXPECT_EQ(report.automatic, c.automatic) << c.what;
    // Every skip stays in the report, whatever the message leaves out.
    EXPECT_EQ(report.skipped, c.tally.skipped) << c.what;
    // Only the sizes are compared here. The JSON test below checks which ids are listed and in
    // what order.
    EXPECT_EQ(report.done.size(), c.tally.done.size()) << c.what;
    EXPECT_EQ(report.partial.size(), c.tally.partial.size()) << c.what;
  }
}

TEST(FitReportJson, MembersComeInTheirOrderCompactAndEscaped) {
  // The ids 4 and 2 are out of numeric order to show that the lists keep the order of the tally.
  // The quotes in the name must be escaped twice, once in appName and once where the message
  // repeats it.
  FitTally tally{{src(4, "XTerm"), src(2, "Client")},
                 {src(2, "Client")},
                 {fit_skip(9, "Say \"hi\"", FitSkipReason::Minimized)},
                 2};
  const auto report = summarize_fit_report(WindowSizeAction::FitToCell, false, std::move(tally));
  // The whole text is compared, so the order of the members and the lack of spaces between them
  // are part of what is promised.
  EXPECT_EQ(fit_report_json(report),
            "{\"action\":\"fitToCell\",\"automatic\":false,\"done\":[4,2],\"partial\":[2],"
            "\"skipped\":[{\"source\":9,\"appName\":\"Say \\\"hi\\\"\",\"reason\":\"minimized\",\"detail\":\"minimized\"}],"
            "\"level\":\"warn\",\"message\":\"2 windows have the shape of their cells. Persistent ink on resized windows "
            "was cleared. Skipped Say \\\"hi\\\" (minimized). Client only went part of the way: the app limits its "
            "size.\"}");
  // An automatic restore with an empty tally has no message, while the same tally asked for by
  // hand says that there is nothing to restore. Empty lists are still written, as [].
  const auto empty = summarize_fit_report(WindowSizeAction::Restore, true, {});
  EXPECT_EQ(fit_report_json(empty),
            "{\"action\":\"restore\",\"automatic\":true,\"done\":[],\"partial\":[],\"skipped\":[],\"level\":\"info\","
            "\"message\":\"\"}");
}

// The two lists follow different orders. Resized takes the saved ids in saved order and drops
// those the session no longer has: 3, 5, 1 with sources 1, 2 and 3 gives 3, 1. Unsupported walks
// the sources in session order and takes those with no window or with a test pattern as window.
TEST(WindowSizeStateOf, ResizedFollowsSavedFramesAndUnsupportedTheSession) {
  // The last case uses the first and the last test pattern id, so both ends of the range must
  // count as test patterns.
  const auto pattern = capture::kTestPatternFirstId;
  const struct {
    std::string_view what;
    std::vector<std::uint32_t> saved;
    SessionWindowList sources;
    WindowSizeState state;
  } cases[] = {
      {"no session keeps nothing of the records", {3, 1}, {}, {}},
      {"saved order, removed sources left out",
       {3, 5, 1},
       {{1, 0x800001}, {2, std::nullopt}, {3, 0x800003}},
       {{3, 1}, {2}}},
      {"no window and a test pattern, in session order",
       {},
       {{4, pattern}, {1, 0x800001}, {2, std::nullopt}, {6, capture::kTestPatternLastId}},
       {{}, {4, 2, 6}}},
  };
  for (const auto& c : cases) EXPECT_EQ(window_size_state_of(c.saved, c.sources), c.state) << c.what;
  EXPECT_EQ(window_size_state_json({{3, 1}, {2}}), "{\"resized\":[3,1],\"unsupported\":[2]}");
  EXPECT_EQ(window_size_state_json({}), "{\"resized\":[],\"unsupported\":[]}");
}

// Shows that the saved frames alone do not make a window resized: the session must have the source
// as well, and nothing adds sources to this one.
TEST(WindowSizeStateOf, AnIdleSessionListsNothingEvenWithSavedFrames) {
  auto state = std::make_shared<AppState>(nullptr, capture::list_test_pattern_windows(),
                                          std::filesystem::temp_directory_path(),
                                          std::make_shared<SettingsCell>(core::default_settings()),
                                          core::new_session(1280, 720), std::chrono::steady_clock::now(), nullptr);
  {
    // Held for this block only, so that it is free again when the calls below read the same
    // frames.
    std::lock_guard lock(state->window_size.saved_frames.lock);
    state->window_size.saved_frames.value.push_back(SavedFrame{0x800001, 2, 40, {}});
    state->window_size.saved_frames.value.push_back(SavedFrame{0x800002, 1, 40, {}});
  }
  // The second member of a saved frame is its source id. The ids come back in the order of saving,
  // 2 before 1, and without a look at the session.
  EXPECT_EQ(resized_source_ids(*state), (std::vector<std::uint32_t>{2, 1}));
  EXPECT_EQ(window_size_state(*state), WindowSizeState{});
}

}  // namespace
}  // namespace brelvano::app
