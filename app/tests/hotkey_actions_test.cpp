// The nine hot-key actions on the session fakes: each action's rule and error, and the
// shared-window front state that FocusActive asks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "runtime/hotkeys/hotkey_actions.hpp"
#include "runtime/hotkeys/shared_window_front.hpp"
#include "support/hotkey_fixture.hpp"
#include "support/log_capture.hpp"

namespace brelvano::app {
namespace {

using nlohmann::json;
using Kind = HotkeyAction::Kind;
using Status = core::SessionStatus;
using core::LayoutKind;

// Runs single actions against a fake session and a fake shell. Tests set up the session with put
// and the desktop with on_screen, call run, then look at the session, the recorded events and the
// two shell counters.
class HotkeyActions : public testing::HotkeyFixture {
 protected:
  void SetUp() override {
    HotkeyFixture::SetUp();
    // The ink events are added to the fixture's own event list under its mutex, so
    // recorded("ink_command") finds them like the other events.
    hub.listen("ink_command", [this](const std::string& payload) {
      std::lock_guard lock(mutex);
      events.emplace_back("ink_command", payload);
    });
    shell.show_studio = [this] { ++studio_shown; };
    shell.toggle_remote_panel = [this] {
      // The call is counted even when the shell then answers that the main thread can't be
      // reached.
      ++remote_toggles;
      return remote_reachable;
    };
  }
  // Gives back the action's own result, so a test can check the error code and message without
  // going through a key press or the log.
  std::expected<void, CommandError> run(Kind kind, std::uint32_t index = 0, std::string combo = {}) {
    return run_hotkey_action(env, shell, HotkeyAction{kind, index, std::move(combo)});
  }
  // Adds sources with the window ids 0x500001, 0x500002 and so on, which on_screen lists must use
  // to match them. Sources already in the session stay. A failed ASSERT_TRUE leaves just this
  // helper, not the calling test.
  void put(Status status, int sources, LayoutKind layout = LayoutKind::AutoGrid) {
    std::lock_guard lock(state->session->lock);
    auto& session = state->session->value;
    session.status = status;
    session.layout = layout;
    for (int i = 0; i < sources; ++i) {
      ASSERT_TRUE(core::add_session_source(session, 0x500001 + i, "App", "Title", {}, std::nullopt));
    }
  }
  // The id given to a source when it was added, which boost and focus refer to; it isn't the
  // window id. A wrong index throws.
  std::uint32_t source_id(std::size_t index) { return session().sources.at(index).id; }
  std::size_t published() { return recorded("session_state_changed").size(); }
  // The first id is the front-most window. The defaults stand for a visible window of another
  // process; a test overrides pid or alpha to have the windows passed over.
  void on_screen(std::vector<capture::WindowId> front_to_back, std::uint32_t pid = 4242, float alpha = 1.0f) {
    capture::OnscreenList list;
    for (const auto id : front_to_back) {
      capture::OnscreenWindow w;
      w.number = id;
      w.owner_pid = pid;
      w.alpha = alpha;
      list.push_back(w);
    }
    windows->set_onscreen(std::move(list));
  }

  HotkeyShell shell;
  // Atomic, so that the shell callbacks may count on another thread than the one reading here.
  std::atomic<int> studio_shown{0};
  std::atomic<int> remote_toggles{0};
  bool remote_reachable = true;
};

struct IdleCase {
  Kind kind;
  const char* message;
};

// open_picker and start_combo are missing from the table because they succeed without a session,
// as their own tests show. focus_source is asked for index 0 with no sources and still answers
// NoSession, so the session is checked before the index.
TEST_F(HotkeyActions, WithoutASessionTheSessionActionsRefuseAndPublishNothing) {
  for (const auto& c : {IdleCase{Kind::undo, "Brelvano Presenter isn't open"},
                        IdleCase{Kind::clear_ink, "Brelvano Presenter isn't open"},
                        IdleCase{Kind::pause, "Brelvano Presenter isn't open"},
                        IdleCase{Kind::focus_source, "Brelvano Presenter isn't open"},
                        IdleCase{Kind::next_layout, "Brelvano Presenter isn't open"},
                        IdleCase{Kind::focus_active_window, "Brelvano Presenter isn't open"},
                        IdleCase{Kind::toggle_remote, "Brelvano Presenter isn't open"}}) {
    const auto refused = run(c.kind);
    ASSERT_FALSE(refused) << static_cast<int>(c.kind);
    EXPECT_EQ(refused.error().code, ErrorCode::NoSession);
    EXPECT_EQ(refused.error().message, c.message);
  }
  EXPECT_EQ(published(), 0u);
  EXPECT_TRUE(recorded("ink_command").empty());
  EXPECT_EQ(remote_toggles, 0);
}

// Both actions change the ink and tell the listeners what was done. The three events below are
// checked against the stroke ids collected here.
TEST_F(HotkeyActions, UndoTakesTheNewestInkStrokeAwayAndClearInkTheRest) {
  put(Status::Draft, 1);
  std::vector<std::uint32_t> strokes;
  {
    // The lock ends with this block, before the actions run, since they work on the same session.
    std::lock_guard lock(state->session->lock);
    auto& ink = state->session->value.ink;
    for (int i = 0; i < 3; ++i) {
      strokes.push_back(core::begin_stroke(ink, core::InkToolState{}, core::InkScope::canvas(), {0.5f, 0.5f, 1, 0}).id);
      ASSERT_TRUE(core::end_stroke(ink, strokes.back(), 1.0));
    }
  }
  // Reads the ids of the strokes still there, oldest first, under the session lock; call it
  // without holding that lock.
  const auto left = [this] {
    std::lock_guard lock(state->session->lock);
    std::vector<std::uint32_t> ids;
    for (const auto& s : state->session->value.ink.strokes) ids.push_back(s.id);
    return ids;
  };
  ASSERT_TRUE(run(Kind::undo));
  EXPECT_EQ(left(), (std::vector<std::uint32_t>{strokes[0], strokes[1]}));
  ASSERT_TRUE(run(Kind::clear_ink));
  EXPECT_TRUE(left().empty());
  ASSERT_TRUE(run(Kind::undo)) << "nothing left to undo is no error";
  const auto events = recorded("ink_command");
  // Three actions give three events, the last undo included although it found nothing. That one
  // has no "stroke" entry, while the first names the stroke it took away, the newest of the three.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(json::parse(events[0].second),
            (json{{"op", "undo"}, {"scope", "all"}, {"stroke", strokes[2]}}));
  EXPECT_EQ(json::parse(events[1].second), (json{{"op", "clear"}, {"scope", "all"}}));
  EXPECT_EQ(json::parse(events[2].second), (json{{"op", "undo"}, {"scope", "all"}}));
}

// The refused draft neither changes the status nor publishes, so the count of two at the end
// belongs to Paused to Live and Live to Paused.
TEST_F(HotkeyActions, PauseSwitchesLiveAndPausedButNotADraft) {
  put(Status::Draft, 1);
  const auto draft = run(Kind::pause);
  ASSERT_FALSE(draft);
  EXPECT_EQ(draft.error().code, ErrorCode::NoSession);
  EXPECT_EQ(draft.error().message, "Nothing is shared yet: Go Live first");
  EXPECT_EQ(status(), Status::Draft);
  {
    std::lock_guard lock(state->session->lock);
    // Set by hand, since the action itself won't leave Draft. hasShared isn't touched here, so
    // finding it true afterwards checks that it holds once the session is Live.
    state->session->value.status = Status::Paused;
  }
  testing::LogCapture log;
  ASSERT_TRUE(run(Kind::pause));
  EXPECT_EQ(status(), Status::Live);
  EXPECT_TRUE(session().hasShared);
  EXPECT_EQ(log.matching("sharing toggled").size(), 1u);
  ASSERT_TRUE(run(Kind::pause));
  EXPECT_EQ(status(), Status::Paused);
  EXPECT_EQ(published(), 2u);
}

// Unlike focus_active_window, this action doesn't toggle: a second press of the same key leaves
// the boost on.
TEST_F(HotkeyActions, FocusSourceBoostsAndKeepsTheBoostButFocusesInTheFilmstrip) {
  put(Status::Live, 2);
  // Index 2 is one past the two sources. The message counts from one, as the keys do, so it says
  // source 3.
  const auto missing = run(Kind::focus_source, 2);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  EXPECT_EQ(missing.error().message, "unknown source 3");
  ASSERT_TRUE(run(Kind::focus_source, 0));
  EXPECT_EQ(session().boost, source_id(0));
  ASSERT_TRUE(run(Kind::focus_source, 0));
  EXPECT_EQ(session().boost, source_id(0)) << "the same key again keeps the boost";
  EXPECT_EQ(published(), 2u) << "published also when nothing changed";
  {
    std::lock_guard lock(state->session->lock);
    state->session->value.layout = LayoutKind::FocusFilmstrip;
  }
  // In this layout the chosen source becomes the focus instead, and the boost left on source 0 by
  // the presses above is ended.
  ASSERT_TRUE(run(Kind::focus_source, 1));
  EXPECT_EQ(session().boost, std::nullopt);
  EXPECT_EQ(session().focus, source_id(1));
}

// Starts at AutoGrid and presses four times, so the last press has to wrap round to the start. The
// session stays a draft throughout, which pause and toggle_remote refuse.
TEST_F(HotkeyActions, NextLayoutCyclesAndWorksOnADraft) {
  put(Status::Draft, 2, LayoutKind::AutoGrid);
  std::vector<LayoutKind> seen;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(run(Kind::next_layout));
    seen.push_back(session().layout);
  }
  EXPECT_EQ(seen, (std::vector<LayoutKind>{LayoutKind::FocusFilmstrip, LayoutKind::FollowActive, LayoutKind::Freeform,
                                           LayoutKind::AutoGrid}));
  EXPECT_EQ(published(), 4u);
}

// Window 0x999 is in front but not shared, so it is passed over and 0x500002, the second source,
// gets the boost. The third press sets the boost again so that the fourth, with an empty desktop,
// has one to end.
TEST_F(HotkeyActions, FocusActiveTogglesTheFrontSharedWindowsBoost) {
  put(Status::Live, 2);
  on_screen({0x999, 0x500002, 0x500001});
  ASSERT_TRUE(run(Kind::focus_active_window));
  EXPECT_EQ(session().boost, source_id(1));
  ASSERT_TRUE(run(Kind::focus_active_window));
  EXPECT_EQ(session().boost, std::nullopt) << "the second press ends the boost";
  ASSERT_TRUE(run(Kind::focus_active_window));
  on_screen({});
  ASSERT_TRUE(run(Kind::focus_active_window));
  EXPECT_EQ(session().boost, std::nullopt) << "no shared window on screen ends any boost";
  EXPECT_EQ(published(), 4u);
}

// Before any window list is set there is no front window. Then the same shared window is listed
// three times: owned by this process, nearly transparent, and finally as an ordinary window, which
// alone is found.
TEST_F(HotkeyActions, TheFrontStateSkipsOwnWindowsInvisibleOnesAndTestPatterns) {
  put(Status::Live, 2);
  EXPECT_EQ(collect_shared_window_front_state(*state), std::nullopt);
  on_screen({0x500002}, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(collect_shared_window_front_state(*state), std::nullopt);
  on_screen({0x500002}, 4242, 0.01f);
  EXPECT_EQ(collect_shared_window_front_state(*state), std::nullopt);
  on_screen({0x500002, 0x500001});
  EXPECT_EQ(collect_shared_window_front_state(*state), source_id(1));
  // A shared test pattern is never front-most.
  const auto pattern = state->test_windows->front().id;
  {
    std::lock_guard lock(state->session->lock);
    auto& session = state->session->value;
    // Leaves the test pattern as the one shared window, so the empty answer below can come from
    // nothing but its being a pattern.
    session.sources.clear();
    ASSERT_TRUE(core::add_session_source(session, pattern, "Test", "Pattern", {}, std::nullopt));
  }
  on_screen({pattern});
  EXPECT_EQ(collect_shared_window_front_state(*state), std::nullopt);
}

// Pressed once with no session and once while Live, with the same result: Studio is shown and the
// interface is told to go to the picker.
TEST_F(HotkeyActions, OpenPickerShowsStudioAndNavigatesToThePickerInEveryStatus) {
  std::vector<std::string> navigations;
  hub.listen("ui_navigate", [&](const std::string& payload) {
    std::lock_guard lock(mutex);
    navigations.push_back(payload);
  });
  ASSERT_TRUE(run(Kind::open_picker));
  put(Status::Live, 1);
  ASSERT_TRUE(run(Kind::open_picker));
  EXPECT_EQ(studio_shown, 2);
  // Taken after the last press, because the listener locks the same mutex to add to the list.
  std::lock_guard lock(mutex);
  EXPECT_EQ(navigations, (std::vector<std::string>{R"({"view":"picker"})", R"({"view":"picker"})"}));
}

// The draft is refused before the shell is asked, which is why the counter stands at one after the
// first press that is allowed. When the shell answers false, the action turns that into an
// Internal error.
TEST_F(HotkeyActions, ToggleRemoteOnlyWhileSharedAndReportsAnUnreachableMainThread) {
  put(Status::Draft, 1);
  const auto draft = run(Kind::toggle_remote);
  ASSERT_FALSE(draft);
  EXPECT_EQ(draft.error().message, "Nothing is shared yet: Go Live first");
  {
    std::lock_guard lock(state->session->lock);
    state->session->value.status = Status::Live;
  }
  ASSERT_TRUE(run(Kind::toggle_remote));
  EXPECT_EQ(remote_toggles, 1);
  remote_reachable = false;
  const auto gone = run(Kind::toggle_remote);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, ErrorCode::Internal);
}

// The action succeeds as soon as the start is handed off as a job, so a combo that can't be found
// is no error of run. It comes later as a toast and a log line.
TEST_F(HotkeyActions, AComboOfADeletedIdWarnsWithAToast) {
  testing::LogCapture log;
  ASSERT_TRUE(run(Kind::start_combo, 0, "gone"));
  {
    std::unique_lock lock(mutex);
    // Without the second half, 0 finished of 0 spawned would pass at once. If the time runs out
    // the wait just ends, and the toast count below fails instead. The block gives the mutex back
    // before recorded is asked.
    changed.wait_for(lock, testing::kWait, [&] { return finished == spawned && spawned > 0; });
  }
  const auto toasts = recorded("toast");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(json::parse(toasts[0].second),
            (json{{"level", "warn"}, {"message", "Couldn't start the combo: combo gone not found"}}));
  EXPECT_EQ(log.matching("combo hotkey gone: "), (std::vector<std::string>{"combo hotkey gone: combo gone not found"}));
}

}  // namespace
}  // namespace brelvano::app
