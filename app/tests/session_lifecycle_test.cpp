/*
 * Runs sessions from start to stop through the core functions and checks the result in four
 * places: the returned value, the shared state, the recorded events and the captured log lines.
 * The fixture supplies a scripted canvas opener and a counting capture backend, so failures,
 * delays and stream counts are under the test's control. Tests of overlapping calls put one call
 * on a second thread, hold the opener, wait for the arrival, act, and then release before joining
 * the future. Settings are written before the call that reads them. The shared tool state and the
 * window restore hook are put back by the tests that change them.
 */
#include <gtest/gtest.h>

#include <future>

#include "runtime/canvas/presenter_opening.hpp"
#include "runtime/capture_exclusion.hpp"
#include "runtime/session/session_lifecycle.hpp"
#include "runtime/session/session_ops.hpp"
#include "support/log_capture.hpp"
#include "support/session_fixture.hpp"

namespace brelvano::app {
namespace {

using namespace std::chrono_literals;
using testing::kWait;
using testing::LogCapture;

// Messages and logs print ids in decimal: 0x400001 appears as 4194305, 0x400002 as 4194306, and
// kRed + 7 as 4194312.
constexpr capture::WindowId kRed = 0x400001;
constexpr capture::WindowId kBlue = 0x400002;

// Base of the later suites too, so they begin their sessions with the same helper and apply the
// same release check.
class SessionStart : public testing::SessionFixture {
 protected:
  // The hidden list names windows that begin fully blurred. Region setups can't be passed through
  // here; the test that needs them calls start_session_core itself.
  std::expected<SessionState, CommandError> start(std::vector<capture::WindowId> windows, bool present,
                                                  std::vector<capture::WindowId> hidden = {},
                                                  std::optional<core::LayoutKind> layout = std::nullopt) {
    return start_session_core(env, windows, hidden, present, layout);
  }
  // Holds after a start or Go Live has returned, whether it succeeded or not. A starting flag or
  // opening count left behind would make the next start look like a second one, and capture
  // exclusion would still report a Presenter.
  void expect_released() {
    EXPECT_FALSE(state->session_starting.load());
    EXPECT_EQ(presenter_opening_count(), 0u);
  }
};

// The three refusals share one state with no cleanup between them, so anything left by one would
// show in the next case or in the accepted start at the end.
TEST_F(SessionStart, RefusalsLeaveNothingBehindAndTheNextStartGoesThrough) {
  struct Case {
    std::vector<capture::WindowId> windows;
    bool present;
    ErrorCode code;
    std::string message;
  };
  // Seven ids are one above the cap of six. The list 5, 6, 5 is within the cap, so it reaches the
  // duplicate check, which names the repeated id.
  const std::vector<Case> cases = {
      {{}, false, ErrorCode::InvalidArgument, "pick a window to start a draft"},
      {{1, 2, 3, 4, 5, 6, 7}, true, ErrorCode::InvalidArgument, "you can share at most 6 windows at once"},
      {{5, 6, 5}, false, ErrorCode::InvalidArgument, "window 5 is already a source"},
  };
  for (const auto& c : cases) {
    auto refused = start(c.windows, c.present);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (CommandError{c.code, c.message}));
    EXPECT_EQ(status(), core::SessionStatus::Idle);
    EXPECT_TRUE(session().sources.empty());
    EXPECT_FALSE(has_canvas());
    EXPECT_FALSE(has_poll_worker());
    expect_released();
  }
  // Checked once after the loop: none of the three refusals may have published a state or reached
  // the opener.
  EXPECT_TRUE(recorded("session_state_changed").empty());
  EXPECT_TRUE(opener->calls().empty());
  EXPECT_TRUE(start({kRed}, true));
}

// With a Presenter, the sharing setting picks Paused or Live, and has_shared is true just for
// Live. Without one the session is a Draft, and the opener gets a different call.
TEST_F(SessionStart, StatusFollowsPresentAndTheSharingSetting) {
  LogCapture logs;
  struct Case {
    bool present;
    bool sharing_off;
    core::SessionStatus status;
    bool has_shared;
    const char* opening;
  };
  // The log capture spans all three rounds, and just the last is a draft, which is why the draft
  // line is expected once at the end.
  for (const Case c : {Case{true, true, core::SessionStatus::Paused, false, "open canvas"},
                       Case{true, false, core::SessionStatus::Live, true, "open canvas"},
                       Case{false, false, core::SessionStatus::Draft, false, "open draft canvas"}}) {
    set([&](core::Settings& s) {
      s.startWithSharingOff = c.sharing_off;
      s.openPresenterAtLaunch = false;  // every stop closes the canvas
    });
    auto started = start({kRed, kBlue}, c.present);
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(started->status, c.status);
    EXPECT_EQ(started->has_shared, c.has_shared);
    EXPECT_EQ(started->canvas, (CanvasSize{1280, 720}));
    EXPECT_EQ(opener->calls().back(), c.opening);
    EXPECT_EQ(last_session_status(), std::string(core::session_status_name(c.status)));
    EXPECT_TRUE(has_poll_worker());
    EXPECT_EQ(capture_count(), 2u);
    expect_released();
    // A start is refused while a session exists, so each round has to end its own before the next
    // begins.
    ASSERT_TRUE(stop_session_core(env, true));
  }
  EXPECT_EQ(logs.matching("draft started with 2 sources").size(), 1u);
}

TEST_F(SessionStart, SourcesTakeTheirNamesTheToolStateAndTheLayout) {
  {
    // Only kRed gets window info. kBlue has none, which exercises the fallback to the app name
    // "Unknown" and an empty title.
    std::lock_guard lock(state->runtime.lock);
    capture::WindowInfo info;
    info.id = kRed;
    info.app_name = "XTerm";
    info.title = "red";
    state->runtime.value.last_windows[kRed] = info;
  }
  {
    // The shared tool state feeds two results: the ink tool of the new session, and the blur style
    // used for windows that start hidden.
    auto& tools = window_tools_shared();
    std::lock_guard lock(tools.lock);
    tools.tool = ToolState{ToolKind::Laser, core::InkColor::Blue, false, core::BlurStyle::SolidFill};
  }
  // 999 is hidden but not among the windows to share. It adds no source and causes no error.
  auto started = start({kRed, kBlue}, false, {kBlue, 999}, core::LayoutKind::FocusFilmstrip);
  {
    // Reset before the assertions, because a failing ASSERT returns from the test at once and
    // would leave the laser selected for whatever runs next.
    auto& tools = window_tools_shared();
    std::lock_guard lock(tools.lock);
    tools.tool = ToolState{};
  }
  ASSERT_TRUE(started);
  ASSERT_EQ(started->sources.size(), 2u);
  EXPECT_EQ(started->sources[0].appName, "XTerm");
  EXPECT_EQ(started->sources[0].title, "red");
  EXPECT_EQ(started->sources[0].wholeBlur, std::nullopt);
  EXPECT_EQ(started->sources[1].appName, "Unknown");
  EXPECT_EQ(started->sources[1].title, "");
  EXPECT_EQ(started->sources[1].wholeBlur, core::BlurStyle::SolidFill);
  EXPECT_EQ(started->layout, core::LayoutKind::FocusFilmstrip);
  // With a focus layout and no explicit choice, the first window in the list becomes the focus.
  EXPECT_EQ(started->focus, started->sources[0].id);
  EXPECT_EQ(started->ink_tool.tool, core::InkTool::Laser);
  EXPECT_EQ(started->ink_tool.color, core::InkColor::Blue);
  EXPECT_FALSE(started->ink_tool.fading);
  EXPECT_EQ(started->placements.size(), 2u);
}

// A source holds at most 16 blur regions. What doesn't fit must still be covered, so the overflow
// turns into a blur of the whole window in the style of the regions left over.
TEST_F(SessionStart, ACombosSetupKeepsSixteenRegionsAndBlursTheWholeWindowWithTheRest) {
  SourceSetup setup;
  for (int i = 0; i < 20; ++i) {
    // The style changes at index 16 so that the test can tell which regions overflowed. Index 1 is
    // dropped below, so the 16 slots go to index 0 and indices 2 to 16; 17, 18 and 19 are left
    // over, and their style is SolidFill.
    setup.regions.push_back({{0.1f, 0.1f, 0.2f, 0.2f}, i < 16 ? core::BlurStyle::Blur : core::BlurStyle::SolidFill});
  }
  // Reaches past the right and bottom edges: 0.9 + 0.5 = 1.4. It is clipped to the window rather
  // than dropped, which leaves a width and height of 1 - 0.9 = 0.1.
  setup.regions[0].rect = {0.9f, 0.9f, 0.5f, 0.5f};
  setup.regions[1].rect = {0.5f, 0.5f, 0.001f, 0.3f};  // too thin: dropped, and no slot taken
  const std::vector<capture::WindowId> windows = {kRed};
  auto started = start_session_core(env, windows, {}, false, std::nullopt, {setup});
  ASSERT_TRUE(started);
  const auto& source = started->sources.at(0);
  ASSERT_EQ(source.blurRegions.size(), 16u);
  const auto corner = source.blurRegions[0].rectNormalized;
  EXPECT_FLOAT_EQ(corner.x, 0.9f);
  EXPECT_FLOAT_EQ(corner.y, 0.9f);
  // The clipped size comes from a float subtraction, so it is compared with a tolerance.
  EXPECT_NEAR(corner.w, 0.1f, 1e-6);
  EXPECT_NEAR(corner.h, 0.1f, 1e-6);
  EXPECT_EQ(source.wholeBlur, core::BlurStyle::SolidFill);
}

// The first start is parked inside the opener, before any session is installed, so the second has
// to be refused on the strength of the start in progress.
TEST_F(SessionStart, ASecondStartIsRefusedWhileTheFirstOpens) {
  opener->hold();
  auto first = std::async(std::launch::async, [&] { return start({kRed}, true); });
  // Without this wait the second start could run before the first had claimed the opening, and the
  // outcome would depend on thread timing.
  ASSERT_TRUE(opener->wait_for_arrivals(1));
  auto second = start({kBlue}, true);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), (CommandError{ErrorCode::SessionActive, "Brelvano Presenter is already open"}));
  // The refused start must neither add to the count nor take away the first one's entry.
  EXPECT_EQ(presenter_opening_count(), 1u);
  // Capture exclusion sees the same count: the opening counts as presenting.
  CaptureExclusion exclusion(true, [] { return std::chrono::steady_clock::now(); });
  exclusion.init(core::CaptureMode::Automatic);
  refresh_capture_exclusion(exclusion, false);
  EXPECT_EQ(exclusion.read().reason, CaptureReason::Presenter);
  // The release has to precede get(), which blocks until the first start returns.
  opener->release();
  ASSERT_TRUE(first.get());
  expect_released();
  // The same false argument as before now gives no reason, although the session is running: the
  // earlier reason came from the opening count alone.
  refresh_capture_exclusion(exclusion, false);
  EXPECT_EQ(exclusion.read().reason, std::nullopt);
  // Nothing is opening any more, so this refusal comes from the running session. The error code is
  // the same as for the start in progress.
  auto third = start({kBlue}, true);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().code, ErrorCode::SessionActive);
}

// The stop arrives when there is no session to end yet, and still succeeds. The start notices it
// after the opener returns, gives up its canvas and reports NoSession.
TEST_F(SessionStart, AStopWhileThePresenterOpensWinsOverTheStart) {
  LogCapture logs;
  set([](core::Settings& s) { s.openPresenterAtLaunch = true; });
  opener->hold();
  auto started = std::async(std::launch::async, [&] { return start({kRed, kBlue}, true); });
  ASSERT_TRUE(opener->wait_for_arrivals(1));
  // Keeping is allowed here and the setting asks for it, yet the canvas that was still opening is
  // closed all the same.
  ASSERT_TRUE(stop_session_core(env, true));
  opener->release();
  auto result = started.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (CommandError{ErrorCode::NoSession, "Brelvano Presenter was ended while it was opening"}));
  EXPECT_EQ(logs.matching("session stopped while it was starting").size(), 1u);
  EXPECT_EQ(status(), core::SessionStatus::Idle);
  EXPECT_FALSE(has_canvas());
  EXPECT_FALSE(has_poll_worker());
  EXPECT_EQ(capture_count(), 0u);
  // Captures begin after the canvas has opened, so a start that loses to a stop has no streams to
  // undo.
  EXPECT_EQ(backend->start_count(), 0);
  EXPECT_EQ(last_session_status(), "idle");
  expect_released();
  // The canvas the start opened was closed: its thread ended and its window went.
  const auto log = opener->host->log();
  EXPECT_NE(std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("destroy window presenter-"); }),
            log.end());
  EXPECT_NE(std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("render thread ended"); }),
            log.end());
  // The abandoned start must not block later ones.
  EXPECT_TRUE(start({kRed}, false));
}

// A standby Presenter is reused in place: the opener isn't called, either for the shared session
// or for the draft that follows the stop.
TEST_F(SessionStart, APresenterAlreadyOpenIsAdoptedAndADraftKeepsIt) {
  LogCapture logs;
  install_canvas(/*presenting=*/true);
  auto started = start({kRed}, true);
  ASSERT_TRUE(started);
  EXPECT_TRUE(opener->calls().empty());
  EXPECT_TRUE(canvas_has_presenter());
  EXPECT_EQ(logs.matching("session adopts the standby Brelvano Presenter (same window)").size(), 1u);
  EXPECT_EQ(call_wakes, 1);

  set([](core::Settings& s) { s.openPresenterAtLaunch = true; });
  ASSERT_TRUE(stop_session_core(env, true));  // kept open, blank
  EXPECT_TRUE(canvas_has_presenter());
  auto draft = start({kBlue}, false);
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->status, core::SessionStatus::Draft);
  EXPECT_TRUE(opener->calls().empty());
  EXPECT_TRUE(canvas_has_presenter());
}

// The opener's error is turned into an internal command error with readable text, and the session
// stays idle without sources.
TEST_F(SessionStart, AFailedOpeningLeavesAnIdleSession) {
  opener->fail_open = CanvasError(CanvasErrorKind::old_presenter_closing);
  auto failed = start({kRed}, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), CommandError::internal("the previous Brelvano Presenter window is still closing; try again"));
  EXPECT_EQ(status(), core::SessionStatus::Idle);
  EXPECT_TRUE(session().sources.empty());
  expect_released();
}

// ---- stopping ----

class SessionStop : public SessionStart {};

// Whether the Presenter survives depends on the session that ends, the may_keep argument and the
// setting. Each row is followed by a second stop, so no canvas carries over to the next.
TEST_F(SessionStop, WhatAStopLeavesOpen) {
  struct Case {
    const char* name;
    std::optional<bool> present;  // none: no session, only a standby Presenter
    bool standby_on_draft;
    // Handed to the stop. False stands for a Presenter the user closed, and overrides the setting.
    bool may_keep;
    bool open_at_launch;
    bool presenter_after;
    // Null means that neither of the two log lines below may appear.
    const char* log;
  };
  // A live session needs both may_keep and the setting to keep its Presenter. A draft with a
  // Presenter keeps it even with the setting off. A standby without a session is closed even with
  // the setting on.
  const std::vector<Case> cases = {
      {"draft, preview only", false, false, true, true, false, "draft discarded"},
      {"draft with a Presenter", false, true, true, false, true, "draft discarded"},
      {"live, kept by the setting", true, false, true, true, true, "share ended; Brelvano Presenter stays open, blank"},
      {"live, setting off", true, false, true, false, false, nullptr},
      {"live, the user closed it", true, false, false, true, false, nullptr},
      {"idle with a standby", std::nullopt, false, true, true, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    set([&](core::Settings& s) {
      s.openPresenterAtLaunch = c.open_at_launch;
      s.startWithSharingOff = false;
    });
    // Installed before the start so that the draft finds the Presenter already open and takes it
    // over.
    if (!c.present.has_value() || c.standby_on_draft) install_canvas(/*presenting=*/true);
    if (c.present.has_value()) {
      ASSERT_TRUE(start({kRed}, *c.present));
    }
    const auto generation_before = generation();
    ASSERT_TRUE(stop_session_core(env, c.may_keep));
    // A stop moves the generation on by two, also when no session was running.
    EXPECT_EQ(generation(), generation_before + 2);
    EXPECT_EQ(canvas_has_presenter(), c.presenter_after);
    EXPECT_EQ(has_canvas(), c.presenter_after);
    EXPECT_FALSE(has_poll_worker());
    EXPECT_EQ(capture_count(), 0u);
    EXPECT_EQ(status(), core::SessionStatus::Idle);
    EXPECT_EQ(last_session_status(), "idle");
    {
      std::lock_guard lock(state->runtime.lock);
      EXPECT_FALSE(state->runtime.value.presenter_kept);
    }
    for (const char* line : {"draft discarded", "share ended; Brelvano Presenter stays open, blank"}) {
      // Both lines are checked in every row: the expected one must appear once and the other not
      // at all.
      EXPECT_EQ(logs.matching(line).size(), c.log != nullptr && std::string(c.log) == line ? 1u : 0u) << line;
    }
    // A second stop finds nothing to keep and closes what is left.
    ASSERT_TRUE(stop_session_core(env, true));
    EXPECT_FALSE(has_canvas());
  }
}

// Fills the window size state by hand, since nothing in this test resizes a window, and then calls
// the teardown directly to see each part emptied.
TEST_F(SessionStop, TheTeardownStopsEverythingAndInstallsAnIdleSessionAtTheOutputSize) {
  set([](core::Settings& s) { s.openPresenterAtLaunch = false; });
  ASSERT_TRUE(start({kRed, kBlue}, true));
  {
    std::lock_guard lock(state->window_size.saved_frames.lock);
    state->window_size.saved_frames.value.push_back({kRed, 1, 42, {0, 0, 10, 10}, {}});
  }
  {
    std::lock_guard lock(state->window_size.auto_fit.lock);
    auto& fit = state->window_size.auto_fit.value;
    fit.windows[1] = FitMemory{3, std::nullopt};
    fit.deadline = std::chrono::steady_clock::now();
    fit.last_outcome = {{{1, 10}}};
    fit.generation = 3;
  }
  {
    // There is one frame entry for each of the two sources, which gives the later emptiness check
    // something to prove.
    std::lock_guard lock(state->frames->lock);
    EXPECT_EQ(state->frames->value.size(), 2u);
  }
  {
    // Changed after the start, so the idle session can show these values just by reading the
    // shared tools during the teardown.
    auto& tools = window_tools_shared();
    std::lock_guard lock(tools.lock);
    tools.tool = ToolState{ToolKind::Highlighter, core::InkColor::Green, true, core::BlurStyle::Blur};
  }
  set([](core::Settings& s) { s.outputResolution = core::OutputResolution::P1080; });
  LogCapture logs;
  const auto epoch = state->window_size.window_size_epoch.load();
  teardown_session(*state, false);
  {
    auto& tools = window_tools_shared();
    std::lock_guard lock(tools.lock);
    tools.tool = ToolState{};
  }
  EXPECT_EQ(backend->stop_count(), 2);
  // The epoch goes up by one, so a holder of the earlier value can tell that the session has gone.
  EXPECT_EQ(state->window_size.window_size_epoch.load(), epoch + 1);
  {
    // A pending automatic fit is cancelled and what it knew of the windows forgotten.
    std::lock_guard lock(state->window_size.auto_fit.lock);
    const auto& fit = state->window_size.auto_fit.value;
    EXPECT_TRUE(fit.windows.empty());
    EXPECT_FALSE(fit.deadline);
    EXPECT_FALSE(fit.last_outcome);
    // The memory, deadline and outcome are cleared, but the generation stays at 3 and doesn't
    // start over.
    EXPECT_EQ(fit.generation, 3u);
  }
  {
    std::lock_guard lock(state->window_size.saved_frames.lock);
    EXPECT_TRUE(state->window_size.saved_frames.value.empty());
  }
  {
    std::lock_guard lock(state->frames->lock);
    EXPECT_TRUE(state->frames->value.empty());
  }
  const auto idle = session();
  EXPECT_EQ(idle.status, core::SessionStatus::Idle);
  // The resolution was changed while the session ran; the idle session takes the new setting
  // instead of the old canvas size.
  EXPECT_EQ(idle.canvasWidth, 1920u);
  EXPECT_EQ(idle.canvasHeight, 1080u);
  EXPECT_EQ(idle.inkTool.tool, core::InkTool::Highlighter);
  EXPECT_EQ(idle.inkTool.color, core::InkColor::Green);
  EXPECT_EQ(logs.matching("poll thread stopped after").size(), 1u);
  EXPECT_FALSE(has_canvas());
}

TEST_F(SessionStop, TheTeardownPutsEveryResizedWindowBackInTurnWhenTheSettingSaysSo) {
  set([](core::Settings& s) { s.openPresenterAtLaunch = false; });
  // The restore hook records into this vector by reference, so the hook has to be removed before
  // the test returns.
  std::vector<capture::WindowId> asked;
  install_restore_window_frame(
      [&](AppState&, const SavedFrame& frame) -> std::expected<capture::WindowFrame, platform::WindowResizeError> {
        // Recording comes first, so the size is the position of the current call. The vector is
        // cleared in each round, which keeps the refusal on the second window.
        asked.push_back(frame.window);
        // The second window's manager refuses; the others end where they were saved.
        if (asked.size() == 2) return std::unexpected(platform::WindowResizeError::other("the window manager refused"));
        return frame.frame;
      });
  for (const bool restore : {true, false}) {
    SCOPED_TRACE(restore ? "restoring" : "not restoring");
    set([&](core::Settings& s) { s.restoreWindowSizes = restore; });
    asked.clear();
    ASSERT_TRUE(start({kRed, kBlue}, true));
    {
      std::lock_guard lock(state->window_size.saved_frames.lock);
      // The third entry belongs to a window that isn't a source, and it is restored too. Order
      // matters: the requests must follow this list.
      state->window_size.saved_frames.value = {{kRed, 1, 42, {10, 20, 300, 200.5f}, "XTerm"},
                                               {kBlue, 2, 43, {0, 0, 50, 60}, "XTerm"},
                                               {kRed + 7, 3, 44, {-5, 25, 640, 360}, "Client"}};
    }
    LogCapture logs;
    teardown_session(*state, false);
    if (restore) {
      // The refusal for the second window is logged and doesn't stop the third from being
      // restored.
      EXPECT_EQ(asked, (std::vector<capture::WindowId>{kRed, kBlue, kRed + 7}));
      EXPECT_EQ(logs.matching("restored window 4194305 to Rect { x: 10.0, y: 20.0, w: 300.0, h: 200.5 }").size(), 1u);
      EXPECT_EQ(logs.matching("restore window 4194306: the window manager refused").size(), 1u);
      EXPECT_EQ(logs.matching("restored window 4194312 to Rect { x: -5.0, y: 25.0, w: 640.0, h: 360.0 }").size(), 1u);
    } else {
      EXPECT_TRUE(asked.empty());
      EXPECT_TRUE(logs.matching("restored window ").empty());
    }
    // The saved frames are dropped in both rounds, including the frame whose restore failed and
    // those that were not to be restored.
    std::lock_guard lock(state->window_size.saved_frames.lock);
    EXPECT_TRUE(state->window_size.saved_frames.value.empty());
  }
  install_restore_window_frame(nullptr);
}

// The stop waits for the render thread to let go of the old textures, but just for a limited time.
// When no answer comes it logs the fact, finishes and still keeps the Presenter.
TEST_F(SessionStop, ASilentRenderThreadDelaysTheStopByTheBoundOnlyAndThePresenterStays) {
  set([](core::Settings& s) { s.openPresenterAtLaunch = true; });
  opener->silent = true;
  ASSERT_TRUE(start({kRed}, true));
  LogCapture logs;
  ASSERT_TRUE(stop_session_core(env, true));
  EXPECT_EQ(logs.matching("canvas render thread did not drop the old source textures in time").size(), 1u);
  EXPECT_TRUE(canvas_has_presenter());
  EXPECT_EQ(status(), core::SessionStatus::Idle);
}

// Closing the Presenter costs a draft nothing but the window: its canvas goes on as a preview. A
// live session has no such fallback and is stopped.
TEST_F(SessionStop, ClosingThePresenterOfADraftKeepsTheDraftAndOfALiveSessionStopsIt) {
  LogCapture logs;
  install_canvas(/*presenting=*/true);
  ASSERT_TRUE(start({kRed}, false));
  presenter_close_task(env);
  EXPECT_EQ(status(), core::SessionStatus::Draft);
  EXPECT_TRUE(has_canvas());
  EXPECT_FALSE(canvas_has_presenter());
  EXPECT_EQ(logs.matching("Brelvano Presenter closed; the draft goes on").size(), 1u);
  EXPECT_EQ(call_wakes, 1);
  ASSERT_TRUE(stop_session_core(env, true));

  set([](core::Settings& s) { s.openPresenterAtLaunch = true; });
  ASSERT_TRUE(start({kRed}, true));
  presenter_close_task(env);
  EXPECT_EQ(status(), core::SessionStatus::Idle);
  EXPECT_FALSE(has_canvas());  // the setting does not keep a Presenter the user closed
}

// ---- Go Live ----

class GoLive : public SessionStart {};

TEST_F(GoLive, RefusalsAndAnAlreadySharedSession) {
  auto idle = attach_presenter(env, true);
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error(), CommandError::no_session());
  ASSERT_TRUE(start({kRed}, true));
  // Drops the event from the start itself, so any state event found afterwards would come from the
  // repeated Go Live.
  clear_events();
  auto again = attach_presenter(env, true);
  ASSERT_TRUE(again);
  // Go Live on a session that already has a Presenter returns the state as it stands: asking for
  // live doesn't turn Paused into Live.
  EXPECT_EQ(again->status, core::SessionStatus::Paused);
  EXPECT_TRUE(recorded("session_state_changed").empty());
}

// A true live argument overrides the setting. With false, the setting decides: sharing off gives
// Paused, sharing on gives Live.
TEST_F(GoLive, TheDraftGetsAPresenterAndTheStatusGoLiveDecides) {
  struct Case {
    bool live;
    bool sharing_off;
    core::SessionStatus status;
  };
  for (const Case c : {Case{true, true, core::SessionStatus::Live}, Case{false, true, core::SessionStatus::Paused},
                       Case{false, false, core::SessionStatus::Live}}) {
    set([&](core::Settings& s) {
      s.startWithSharingOff = c.sharing_off;
      s.openPresenterAtLaunch = false;
    });
    ASSERT_TRUE(start({kRed}, false));
    auto live = attach_presenter(env, c.live);
    ASSERT_TRUE(live) << live.error().message;
    EXPECT_EQ(live->status, c.status);
    EXPECT_TRUE(canvas_has_presenter());
    EXPECT_EQ(last_session_status(), std::string(core::session_status_name(c.status)));
    expect_released();
    ASSERT_TRUE(stop_session_core(env, true));
  }
}

// When the draft's canvas can't take a Presenter, a new canvas replaces it and the captures are
// restarted. The two streams are stopped and started again: starts go from 2 to 4, stops from 0 to
// 2, and two remain open.
TEST_F(GoLive, AFailedAttachOpensANewCanvasAndRestartsEveryCapture) {
  LogCapture logs;
  ASSERT_TRUE(start({kRed, kBlue}, false));
  EXPECT_EQ(backend->start_count(), 2);
  opener->fail_attach = CanvasError(CanvasErrorKind::window, "the draft's GPU can't present to the Presenter window");
  auto live = attach_presenter(env, true);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->status, core::SessionStatus::Live);
  EXPECT_EQ(logs.matching("attach the Presenter to the draft: the draft's GPU can't present to the Presenter window; "
                          "opening a new canvas")
                .size(),
            1u);
  EXPECT_EQ(opener->calls(), (std::vector<std::string>{"open draft canvas", "attach", "open canvas"}));
  EXPECT_TRUE(canvas_has_presenter());
  EXPECT_EQ(backend->start_count(), 4);
  EXPECT_EQ(backend->stop_count(), 2);
  EXPECT_EQ(capture_count(), 2u);
}

// With both the attach and the replacement failing, the draft survives without a canvas. Go Live
// has to work from that state as well.
TEST_F(GoLive, AFailedReplacementLeavesADraftWithoutACanvasAndASecondGoLiveRecovers) {
  ASSERT_TRUE(start({kRed}, false));
  opener->fail_attach = CanvasError(CanvasErrorKind::window, "no");
  opener->fail_open = CanvasError(CanvasErrorKind::gpu_init, "timed out");
  auto failed = attach_presenter(env, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), CommandError::internal("canvas GPU init failed: timed out"));
  EXPECT_EQ(status(), core::SessionStatus::Draft);
  EXPECT_FALSE(has_canvas());
  expect_released();
  // The attach failure is left in place, so the recovery relies on opening a canvas.
  opener->fail_open.reset();
  auto live = attach_presenter(env, true);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->status, core::SessionStatus::Live);
  EXPECT_TRUE(canvas_has_presenter());
}

TEST_F(GoLive, AStopDuringTheOpeningDiscardsTheDraftAndClosesTheNewCanvas) {
  ASSERT_TRUE(start({kRed}, false));
  ASSERT_EQ(opener->calls(), (std::vector<std::string>{"open draft canvas"}));
  opener->fail_attach = CanvasError(CanvasErrorKind::window, "no");
  // Arrivals are counted from the start of the test: the draft's opening was the first, the attach
  // is the second and the replacement canvas the third.
  opener->hold_from(2);
  auto live = std::async(std::launch::async, [&] { return attach_presenter(env, true); });
  ASSERT_TRUE(opener->wait_for_arrivals(2));  // the attach
  // A second Go Live meanwhile is refused at once.
  auto second = attach_presenter(env, true);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), (CommandError{ErrorCode::SessionActive, "Brelvano Presenter is already opening"}));
  // The attach fails; the replacement canvas (the third opening) waits at the latch.
  opener->hold_from(3);
  ASSERT_TRUE(opener->wait_for_arrivals(3));
  EXPECT_EQ(opener->calls(), (std::vector<std::string>{"open draft canvas", "attach", "open canvas"}));
  // The stop comes while the replacement is still opening.
  ASSERT_TRUE(stop_session_core(env, true));
  EXPECT_EQ(status(), core::SessionStatus::Idle);
  opener->release();
  auto result = live.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            (CommandError{ErrorCode::NoSession, "The draft was discarded while Brelvano Presenter was opening"}));
  EXPECT_EQ(status(), core::SessionStatus::Idle);
  EXPECT_FALSE(has_canvas()) << "the replacement canvas is not kept";
  // The replacement's render thread was told to stop: its canvas was closed.
  const auto log = opener->host->log();
  // Two endings are needed: one canvas belonged to the draft, the other finished opening after the
  // draft was gone.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) { return line.starts_with("render thread ended "); }),
            2)
      << "the draft's canvas and the replacement";
  expect_released();
}

// ---- sources in and out ----

class Sources : public SessionStart {};

// Counts up to the cap: kRed, kBlue and the ids 10 to 13 make six, so 99 is the seventh.
TEST_F(Sources, AddingChecksTheSessionTheCapAndDuplicates) {
  auto idle = add_source_core(env, kRed, std::nullopt);
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error(), CommandError::no_session());
  ASSERT_TRUE(start({kRed}, false));
  auto twice = add_source_core(env, kRed, std::nullopt);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), CommandError::invalid_argument("window 4194305 is already a source"));
  auto hidden = add_source_core(env, kBlue, core::BlurStyle::SolidFill);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->wholeBlur, core::BlurStyle::SolidFill);
  EXPECT_EQ(hidden->appName, "Unknown");
  EXPECT_EQ(status(), core::SessionStatus::Draft);
  // The one event belongs to the hidden add; the two refused adds before it recorded nothing.
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage[0], analytics::UsageEvent(analytics::WindowAdded{analytics::AddedVia::AddHidden}));
  for (capture::WindowId w = 10; w < 14; ++w) ASSERT_TRUE(add_source_core(env, w, std::nullopt));
  auto seventh = add_source_core(env, 99, std::nullopt);
  ASSERT_FALSE(seventh);
  EXPECT_EQ(seventh.error(), CommandError::invalid_argument("you can share at most 6 windows at once"));
  EXPECT_EQ(capture_count(), 6u);
}

// The late add must fail without leaving a capture running that no session would stop.
TEST_F(Sources, AnAddAfterTheSessionEndedLeavesNoStream) {
  ASSERT_TRUE(start({kRed}, false));
  ASSERT_TRUE(stop_session_core(env, true));
  auto late = add_source_core(env, kBlue, std::nullopt);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), CommandError::no_session());
  EXPECT_EQ(capture_count(), 0u);
  EXPECT_TRUE(session().sources.empty());
}

TEST_F(Sources, RemovingTheLastSourceEndsADraftButNotALiveSession) {
  LogCapture logs;
  auto draft = start({kRed}, false);
  ASSERT_TRUE(draft);
  const auto id = draft->sources.at(0).id;
  ASSERT_TRUE(remove_source_core(env, id));
  // Removal and ending are separate steps. The test runs the second one directly, and it acts just
  // on a draft without sources.
  end_empty_draft_task(env);
  EXPECT_EQ(status(), core::SessionStatus::Idle);
  EXPECT_EQ(last_session_status(), "idle");
  EXPECT_EQ(logs.matching("draft has no sources left; ending it").size(), 1u);
  EXPECT_EQ(capture_count(), 0u);

  auto live = start({kRed}, true);
  ASSERT_TRUE(live);
  const auto live_id = live->sources.at(0).id;
  ASSERT_TRUE(remove_source_core(env, live_id));
  end_empty_draft_task(env);
  // A session with a Presenter stays open when empty, here as Paused, so a window can still be
  // added.
  EXPECT_EQ(status(), core::SessionStatus::Paused);
  auto again = remove_source_core(env, live_id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), (CommandError{ErrorCode::NotFound, "unknown source " + std::to_string(live_id)}));
}

TEST_F(Sources, RemovingAFittedSourceTellsStudioAndRestoresInTheBackground) {
  std::promise<SavedFrame> restored;
  install_restore_window_frame(
      [&](AppState&, const SavedFrame& frame) -> std::expected<capture::WindowFrame, platform::WindowResizeError> {
        // Hands the frame to the waiting test, then fails on purpose, because the failure is what
        // produces the toast.
        restored.set_value(frame);
        return std::unexpected(platform::WindowResizeError::other("the window manager refused"));
      });
  auto started = start({kRed}, true);
  ASSERT_TRUE(started);
  const auto id = started->sources.at(0).id;
  {
    std::lock_guard lock(state->window_size.saved_frames.lock);
    state->window_size.saved_frames.value.push_back({kRed, id, 42, {1, 2, 3, 4}, {}});
  }
  ASSERT_TRUE(remove_source_core(env, id));
  auto got = restored.get_future();
  ASSERT_EQ(got.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(got.get().window, kRed);
  install_restore_window_frame(nullptr);
  {
    std::unique_lock lock(mutex);
    // The toast follows the hook's return, so the promise alone is too early a signal. Background
    // work has settled once as many tasks have finished as were spawned.
    changed.wait_for(lock, kWait, [&] { return finished == spawned; });
  }
  const auto sizes = recorded("window_size_state_changed");
  ASSERT_EQ(sizes.size(), 1u);
  // The window leaves the resized list on removal, even though putting its size back fails.
  EXPECT_EQ(sizes[0].second, R"({"resized":[],"unsupported":[]})");
  const auto toasts = recorded("toast");
  ASSERT_EQ(toasts.size(), 1u);
  // No window info was supplied for kRed, so the toast uses the source's fallback name.
  EXPECT_NE(toasts[0].second.find("Couldn't restore Unknown's window size: the window manager refused."),
            std::string::npos);
}

}  // namespace
}  // namespace brelvano::app
