// Fitting every window at once and putting them all back, over the fake window server:
// the report's lists and words, what is asked of the window manager and of the user.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "command_test_support.hpp"
#include "runtime/session/session_lifecycle.hpp"
#include "runtime/window_size/fit_all.hpp"
#include "runtime/window_size/restore_all.hpp"
#include "support/log_capture.hpp"
#include "window_size_fixture.hpp"

namespace brelvano::app {
namespace {

using testing::kClient;
using testing::kOther;
using testing::kXterm;
using testing::LogCapture;

// A 16:9 cell. A fit keeps the window's area and centre where there is room: 1000 × 800 is 800,000
// square points, which at 16:9 is about 1192.6 × 670.8, rounded to 1193 × 671. Around the centre
// (600, 500) that starts at (3.5, 164.5), rounded to (4, 165).
constexpr core::Rect kWideCell{0, 0, 1600, 900};

// Calls the core of the command directly. `automatic` separates a run the program starts from one
// the user asks for; the two differ in prompts, in errors and in how they treat a window the user
// has resized.
class FitAll : public testing::WindowSizeFixture {
 protected:
  std::expected<FitReport, CommandError> fit(bool automatic) { return fit_all_windows_core(env, automatic, io); }
};

// A partial window is listed in both `done` and `partial`: it was resized, but ended 93 points
// narrower than the 1193 its cell calls for. That alone raises the report's level to warn.
TEST_F(FitAll, BothWindowsAreDoneAndTheOneItsAppHoldsShortIsPartial) {
  window(kXterm, {100, 100, 1000, 800});
  window(kClient, {100, 100, 1000, 800}, 41, "Client");
  // The client keeps its window 1100 wide whatever it is asked.
  server->script_frames(kClient, {{100, 100, 1000, 800}, {100, 100, 1000, 800}, {4, 165, 1100, 671}});
  // Sources are numbered from 1 in the order of this list, and the reports name windows by these
  // numbers.
  put(core::SessionStatus::Live, {{kXterm, "XTerm", kWideCell}, {kClient, "Client", kWideCell}});
  const auto before = generation();
  LogCapture logs;
  const auto r = fit(false);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(fit_report_json(*r),
            R"({"action":"fitToCell","automatic":false,"done":[1,2],"partial":[2],"skipped":[],"level":"warn",)"
            R"("message":"2 windows have the shape of their cells. Persistent ink on resized windows was cleared. )"
            R"(Client only went part of the way: the app limits its size."})");
  // The generation moves once for the run, though two windows were resized.
  EXPECT_EQ(generation(), before + 1);
  EXPECT_EQ(frame_of(kXterm), (capture::WindowFrame{4, 165, 1193, 671}));
  // The remembered size is the one the window really took, not the one asked for. Otherwise the
  // next automatic run would take the 93 missing points for the user's own resizing.
  EXPECT_EQ(memory(2), (FitMemory{std::nullopt, std::pair{1100.0f, 671.0f}}));
  EXPECT_EQ(recorded("window_size_state_changed"), std::vector<std::string>{R"({"resized":[1,2],"unsupported":[]})"});
  EXPECT_EQ(logs.matching("fit all (manual): 2 done, 0 skipped: 2 windows have the shape").size(), 1u);
  // Usage is counted for the run, not for each window.
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(std::get<analytics::FeatureUsed>(usage[0]).feature, analytics::FeatureName::FitAll);
}

// Each source meets a different obstacle. The window of "Gone" is never given to the server, and
// XTerm has a window but no cell.
TEST_F(FitAll, WindowsThatCannotBeFittedAreSkippedWithTheirReasons) {
  window(kXterm, {100, 100, 1000, 800});
  window(kClient, {100, 100, 1000, 800}, 41, "Client");
  change(kClient, [](auto& d) {
    d.on_screen = false;
    d.minimized = true;
  });
  window(kOther, {100, 100, 1000, 800}, 42, "Editor");
  put(core::SessionStatus::Draft, {{capture::kTestPatternFirstId, "Test Pattern", kWideCell},
                                   {kXterm, "XTerm", std::nullopt},
                                   {kClient, "Client", kWideCell},
                                   {kOther, "Editor", kWideCell},
                                   {0xb00001, "Gone", kWideCell}});
  // The refusal applies to whatever move is asked for, but only Editor gets as far as being moved.
  server->set_move_resize_result(std::unexpected(capture::CaptureError::backend("X error 8 (BadMatch)")));
  LogCapture logs;
  const auto r = fit(false);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->skipped.size(), 5u);
  const std::vector<std::pair<FitSkipReason, std::string>> expected{
      {FitSkipReason::TestPattern, "test pattern"},
      {FitSkipReason::NoCell, "not in the layout"},
      {FitSkipReason::Minimized, "minimized"},
      {FitSkipReason::Refused, "the app refused: X error 8 (BadMatch)"},
      {FitSkipReason::Gone, "window closed"}};
  // Gone is found in the loop after the minimised one, the refusal after both lookups.
  std::vector<std::pair<FitSkipReason, std::string>> got;
  for (const auto& s : r->skipped) got.emplace_back(s.reason, s.detail);
  // The report keeps the order of the session's sources, so the refused Editor comes before the
  // closed window although its reason is found later.
  EXPECT_EQ(got[0], expected[0]);
  EXPECT_EQ(got[1], expected[1]);
  EXPECT_EQ(got[2], expected[2]);
  EXPECT_EQ(got[3], expected[3]);
  EXPECT_EQ(got[4], expected[4]);
  EXPECT_EQ(r->message,
            "Skipped Test Pattern (test pattern), XTerm (not in the layout), Client (minimized), Editor (the app "
            "refused: X error 8 (BadMatch)) and Gone (window closed).");
  EXPECT_EQ(logs.matching("fit all: Editor: the app refused: X error 8 (BadMatch)").size(), 1u);
  // With no window resized there is no change of state to announce.
  EXPECT_TRUE(recorded("window_size_state_changed").empty());
}

// At a height of 900 the cell's shape asks for a width of 1600; 1598 is close enough to count as
// the same shape. The window is therefore done without a move, a saved original frame or an event.
TEST_F(FitAll, AWindowAlreadyOfItsCellsShapeIsDoneUntouched) {
  window(kXterm, {0, 25, 1598, 900});
  put(core::SessionStatus::Live, {{kXterm, "XTerm", kWideCell}});
  const auto r = fit(false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->done, std::vector<std::uint32_t>{1});
  EXPECT_EQ(r->message, "XTerm has the shape of its cell.");
  EXPECT_EQ(r->level, ToastLevel::Info);
  EXPECT_TRUE(server->move_resizes.empty());
  EXPECT_TRUE(saved().empty());
  EXPECT_TRUE(recorded("window_size_state_changed").empty());
  // The size is remembered even without a move, so a later automatic run can tell whether the user
  // has changed it since.
  EXPECT_EQ(memory(1), (FitMemory{std::nullopt, std::pair{1598.0f, 900.0f}}));
}

// A fit leaves the window manager's frame on the visible frame: with openbox's 1, 1, 20, 5
// around both windows, the space to fit into is (1, 45, 1438, 850).
TEST_F(FitAll, TheTitleBarsStayOnScreen) {
  // Keeping the area of 1400 × 860 at 16:9 would need a width of about 1463, more than the 1438
  // available. The width is cut to 1438 and the height follows: 1438 × 9 / 16 = 808.9, rounded to
  // 809.
  window(kXterm, {20, 30, 1400, 860});
  // 600 × 400 is 240,000 square points, so the square cell calls for sides of about 489.9, rounded
  // to 490.
  window(kClient, {300, 500, 600, 400}, 41, "Client");
  for (const auto id : {kXterm, kClient}) change(id, [](auto& d) { d.decorations = {1, 1, 20, 5}; });
  put(core::SessionStatus::Live, {{kXterm, "XTerm", kWideCell}, {kClient, "Client", core::Rect{0, 0, 900, 900}}});
  const auto r = fit(false);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->done, (std::vector<std::uint32_t>{1, 2}));
  // A size reduced to fit the screen is the target itself, so reaching it is not partial.
  EXPECT_TRUE(r->partial.empty());
  // 1438 × 809 (not 1440 × 810) centred on (720, 460).
  EXPECT_EQ(frame_of(kXterm), (capture::WindowFrame{1, 56, 1438, 809}));
  // 490 × 490 centred on (600, 700) would reach 945: it is held up to 45 + 850 − 490 = 405, so that
  // the 5-point bottom border stays on screen (410 without the frame).
  EXPECT_EQ(frame_of(kClient), (capture::WindowFrame{355, 405, 490, 490}));
}

// Permission is missing here, yet the run must neither prompt nor report it, because no source has
// a window that would need it.
TEST_F(FitAll, OnlyTestPatternsAskNothingOfAccessibility) {
  untrusted(false);
  // A source without a window id counts as a test pattern, as does one with a test pattern's id.
  put(core::SessionStatus::Live, {{std::nullopt, "Test Pattern", kWideCell}});
  const auto r = fit(false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->message, "Test patterns have no real window to resize.");
  EXPECT_EQ(r->level, ToastLevel::Warn);
  EXPECT_EQ(prompts, 0);
  EXPECT_TRUE(recorded("accessibility_state_changed").empty());
}

// Without permission an automatic run still returns a report, with the window skipped, and stays
// quiet. A manual run fails with an error instead.
TEST_F(FitAll, UntrustedAManualRunPromptsOnceAndAnAutomaticRunNeverDoes) {
  window(kXterm, {100, 100, 1000, 800});
  put(core::SessionStatus::Live, {{kXterm, "XTerm", kWideCell}});
  untrusted(false);
  const auto automatic = fit(true);
  ASSERT_TRUE(automatic);
  EXPECT_EQ(automatic->message, "Brelvano needs Accessibility permission to fit windows to the layout.");
  EXPECT_EQ(automatic->skipped.at(0).reason, FitSkipReason::Accessibility);
  EXPECT_EQ(prompts, 0);
  EXPECT_TRUE(recorded("accessibility_state_changed").empty());

  const CommandError denied{ErrorCode::AccessibilityDenied,
                            "Brelvano needs Accessibility permission to resize your windows. Turn Brelvano on in "
                            "System Settings > Privacy & Security > Accessibility."};
  EXPECT_EQ(fit(false).error(), denied);
  EXPECT_EQ(fit(false).error(), denied);
  // Only the first manual refusal prompts, but both announce the denied state, so the page hears
  // of it each time.
  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(recorded("accessibility_state_changed"),
            (std::vector<std::string>{R"({"state":"denied"})", R"({"state":"denied"})"}));
  EXPECT_TRUE(server->move_resizes.empty());
}

// An automatic run compares the window with the size remembered from the last fit. More than 2
// points of difference counts as the user's choice.
TEST_F(FitAll, AutomaticRunsLeaveAWindowTheUserSizedAloneUntilTheGenerationMoves) {
  window(kXterm, {100, 100, 1000, 800});
  put(core::SessionStatus::Live, {{kXterm, "XTerm", kWideCell}});
  ASSERT_EQ(fit(true)->done, std::vector<std::uint32_t>{1});
  ASSERT_EQ(frame_of(kXterm), (capture::WindowFrame{4, 165, 1193, 671}));

  // Exactly 2 points wider is not the user's doing.
  change(kXterm, [](auto& d) { d.bounds.w = 1195; });
  EXPECT_EQ(fit(true)->done, std::vector<std::uint32_t>{1});
  // 1198 is beyond the allowance whether it is measured from the fitted 1193 or from the 1195 just
  // accepted.
  change(kXterm, [](auto& d) { d.bounds.w = 1198; });
  const auto sized = fit(true);
  ASSERT_TRUE(sized);
  ASSERT_EQ(sized->skipped.size(), 1u);
  EXPECT_EQ(sized->skipped[0].reason, FitSkipReason::UserResized);
  // Leaving the user's size alone is no problem to report, so the message is empty and the level
  // stays at info.
  EXPECT_EQ(sized->message, "");
  EXPECT_EQ(sized->level, ToastLevel::Info);
  // The mark is the generation in which the user's resize was noticed, and it replaces the
  // remembered size. While it equals the current generation, automatic runs skip the window
  // without comparing sizes.
  EXPECT_EQ(memory(1), (FitMemory{generation(), std::nullopt}));
  // Still marked on the next run, whatever the window does.
  change(kXterm, [](auto& d) { d.bounds.w = 900; });
  EXPECT_EQ(fit(true)->skipped.at(0).reason, FitSkipReason::UserResized);
  // Only the first run moved the window; the later automatic ones left it as it was.
  EXPECT_EQ(server->move_resizes.size(), 1u);

  // A manual run fits it and ends the mark.
  EXPECT_EQ(fit(false)->done, std::vector<std::uint32_t>{1});
  EXPECT_EQ(server->move_resizes.size(), 2u);
  const auto after = fit(true);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->done, std::vector<std::uint32_t>{1});
  EXPECT_TRUE(after->skipped.empty());
}

// Holding the resize lock stops the run between looking at the window and moving it, the moment at
// which a session's end matters.
TEST_F(FitAll, ASessionThatEndsUnderTheRunFailsItWithoutAReport) {
  window(kXterm, {100, 100, 1000, 800});
  put(core::SessionStatus::Live, {{kXterm, "XTerm", kWideCell}});
  std::unique_lock held(state->window_size.resize_lock);
  auto run = std::async(std::launch::async, [this] { return fit(false); });
  while (server->descriptions.load() == 0) std::this_thread::yield();
  // The run has asked the server about a window by now, so it is under way. The epoch must change
  // before the lock is released, or the run could resize the window first and the test would
  // depend on timing.
  state->window_size.window_size_epoch.fetch_add(1);
  held.unlock();
  const auto r = run.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CommandError::invalid_argument("The session ended, so the window was left as it is."));
  EXPECT_TRUE(server->move_resizes.empty());
  EXPECT_TRUE(recorded("window_size_state_changed").empty());
}

// Both calls fail, yet one usage record remains: use is counted even when there is no session to
// act on.
TEST_F(FitAll, AnIdleSessionAnswersNoSessionButIsCounted) {
  EXPECT_EQ(fit(false).error(), CommandError::no_session());
  EXPECT_EQ(restore_all_windows_blocking(env, io).error(), CommandError::no_session());
  EXPECT_EQ(usage.size(), 1u);
}

class RestoreAll : public testing::WindowSizeFixture {
 protected:
  std::expected<FitReport, CommandError> restore() { return restore_all_windows_blocking(env, io); }
};

// The only saved frame belongs to source 7, which the session lacks, so there is nothing to
// restore. The run must find this out before it checks permission, and it leaves the stray record
// in place.
TEST_F(RestoreAll, NothingResizedAsksNothingAndSaysSo) {
  window(kXterm, {100, 100, 1000, 800});
  put(core::SessionStatus::Live, {{kXterm, "XTerm", kWideCell}});
  untrusted(false);
  save({kOther, 7, 40, {0, 0, 10, 10}, "XTerm"});  // a source that is not in the session
  const auto r = restore();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->message, "Brelvano hasn't resized any windows, so there is nothing to restore.");
  EXPECT_EQ(r->level, ToastLevel::Info);
  EXPECT_EQ(prompts, 0);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(saved().size(), 1u);
}

// Source 3 has no saved frame and so does not appear in the report at all, although its window is
// open. Source 4 has one, but for a window it no longer shows, so it is skipped as gone even
// though its present window exists.
TEST_F(RestoreAll, RestoredGoneRefusedAndShortWindowsEachGetTheirPlace) {
  window(kXterm, {4, 165, 1193, 671});
  window(kClient, {4, 165, 1193, 671}, 41, "Client");
  window(kOther, {4, 165, 1193, 671}, 42, "Editor");
  put(core::SessionStatus::Draft, {{kXterm, "XTerm", kWideCell},
                                   {kClient, "Client", kWideCell},
                                   {kOther, "Editor", kWideCell},
                                   {kOther, "Notes", kWideCell}});
  save({kXterm, 1, 40, {100, 100, 1000, 800}, "XTerm"});
  save({kClient, 2, 41, {100, 100, 1000, 800}, "Client"});
  save({0xb00001, 4, 42, {100, 100, 1000, 800}, "Editor"});  // the source shows another window now
  // The client comes back 1.5 points narrower.
  server->script_frames(kClient, {{4, 165, 1193, 671}, {4, 165, 1193, 671}, {100, 100, 998.5f, 800}});
  const auto r = restore();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->done, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(r->partial, std::vector<std::uint32_t>{2});
  ASSERT_EQ(r->skipped.size(), 1u);
  EXPECT_EQ(r->skipped[0], fit_skip(4, "Notes", FitSkipReason::Gone));
  EXPECT_EQ(r->message,
            "2 windows are back to their original size. Couldn't restore Notes (window closed). Client only went part "
            "of the way: the app limits its size.");
  // Restored windows give up their records, the partial one included, and so does the closed
  // window, which can't be put back later.
  EXPECT_TRUE(saved().empty());
  // A restore leaves the same mark as a resize by the user, so that the next automatic fit does
  // not undo it.
  EXPECT_EQ(memory(1), (FitMemory{generation(), std::nullopt}));
  EXPECT_EQ(recorded("window_size_state_changed").size(), 1u);

  // Refused: the record stays for a later try, and the error is the detail.
  save({kOther, 3, 42, {100, 100, 1000, 800}, "Editor"});
  server->set_move_resize_result(std::unexpected(capture::CaptureError::backend("X error 8 (BadMatch)")));
  const auto refused = restore();
  ASSERT_TRUE(refused);
  ASSERT_EQ(refused->skipped.size(), 1u);
  EXPECT_EQ(refused->skipped[0].reason, FitSkipReason::Refused);
  EXPECT_EQ(refused->skipped[0].detail, "the app refused: X error 8 (BadMatch)");
  EXPECT_EQ(saved().size(), 1u);
}

// The limit itself still counts as restored: 999 against 1000 is exactly 1 point short, while the
// 1.5 points in the test above are partial.
TEST_F(RestoreAll, ExactlyOnePointShortIsDoneOnly) {
  window(kXterm, {4, 165, 1193, 671});
  put(core::SessionStatus::Live, {{kXterm, "XTerm", kWideCell}});
  save({kXterm, 1, 40, {100, 100, 1000, 800}, "XTerm"});
  server->script_frames(kXterm, {{4, 165, 1193, 671}, {4, 165, 1193, 671}, {100, 100, 999, 800}});
  const auto r = restore();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->partial.empty());
  EXPECT_EQ(r->message, "XTerm is back to its original size.");
}

TEST_F(RestoreAll, TheRemovedSourcesJobLogsTheFrameInItsDebugForm) {
  // Returns the saved frame as the result, so the job can be tested without moving a window.
  install_restore_window_frame([](AppState&, const SavedFrame& saved) -> std::expected<capture::WindowFrame, platform::WindowResizeError> {
    return saved.frame;
  });
  LogCapture logs;
  restore_removed_source_job(env, "Notes", 3, {kXterm, 3, 40, {1, 2, 3, 4}, "Notes"});
  // The replacement is not tied to this fixture, so it is removed before later tests in the same
  // process could use it.
  install_restore_window_frame(nullptr);
  EXPECT_EQ(logs.matching("restored Notes (source 3) to Rect { x: 1.0, y: 2.0, w: 3.0, h: 4.0 }").size(), 1u);
  // The job serves a source that has left the session, and it announces nothing to the page.
  EXPECT_TRUE(events.empty());
}

// Runs the commands by name with JSON arguments, which also checks how errors and reports are
// written out. Without a session each one answers noSession, whether it is for one source or for
// all.
TEST_F(RestoreAll, TheCommandsAnswerThroughTheDispatcher) {
  for (const char* name : {"fit_window_to_cell", "fit_window_sharp", "restore_window_size"}) {
    const auto idle = testing::call(host, name, R"({"source":1})");
    EXPECT_FALSE(idle.ok) << name;
    EXPECT_EQ(idle.code(), "noSession") << name;
  }
  EXPECT_EQ(testing::call(host, "fit_all_windows", "{}").code(), "noSession");
  put(core::SessionStatus::Live, {{kXterm, "XTerm", kWideCell}});
  // Having nothing to restore is a successful answer with empty lists, not an error.
  const auto nothing = testing::call(host, "restore_all_windows", "{}");
  ASSERT_TRUE(nothing.ok) << nothing.text;
  EXPECT_EQ(nothing.text,
            R"({"action":"restore","automatic":false,"done":[],"partial":[],"skipped":[],"level":"info",)"
            R"("message":"Brelvano hasn't resized any windows, so there is nothing to restore."})");
  // The command for one source names its window in the answer, where the one for all speaks of
  // windows in general.
  EXPECT_EQ(testing::call(host, "restore_window_size", R"({"source":1})").message(),
            "Brelvano hasn't resized XTerm, so there is nothing to restore.");
}

}  // namespace
}  // namespace brelvano::app
