// Opening and closing the standby Presenter through openings the test fakes, beside a
// session whose starts and drafts run through the session's own fake opener.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "brelvano/app/compiled_config.hpp"
#include "brelvano/app/shell.hpp"
#include "brelvano/platform/fake_call_probes.hpp"
#include "runtime/call/call_detect_loop.hpp"
#include "runtime/call/standby_presenter.hpp"
#include "runtime/session/session_lifecycle.hpp"
#include "support/log_capture.hpp"
#include "support/session_fixture.hpp"

namespace brelvano::app {
namespace {

using testing::LogCapture;

constexpr capture::WindowId kRedWindow = 0x400001;

// Compares whole lines, so "standby Brelvano Presenter closed" is not satisfied by the longer line
// that is logged when a draft goes on.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::ranges::find(lines, line) != lines.end();
}

// Works with two fake openers on one application state: the inherited one serves session starts,
// standby_opener serves the standby. Each has its own host, which lets a test tell whose canvas
// ended up in the shared slot.
class StandbyPresenter : public testing::SessionFixture {
 protected:
  void SetUp() override {
    // Has to come first, since the opener and the standby environment below are built on the state
    // that the base fixture prepares.
    SessionFixture::SetUp();
    standby_opener = std::make_shared<testing::FakeOpener>(state);
    standby = StandbyEnv{state, runtime, standby_opener};
  }

  // Changes the status alone, with no start or teardown behind it. Tests that also need a canvas
  // install one themselves.
  void set_status(core::SessionStatus status) {
    std::lock_guard lock(state->session->lock);
    state->session->value.status = status;
  }
  // Empty when no standby opening has been recorded, and again once a session start has taken the
  // standby over.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> standby_size() {
    const std::scoped_lock lock(runtime->lock);
    return runtime->standby_size;
  }
  // The slot's canvas was made by this opener's host.
  bool slot_presenter_from(const testing::FakeOpener& from) {
    // False for an empty slot and for a draft's canvas without a Presenter, as well as for a
    // canvas from another host. Hosts are compared by identity.
    std::lock_guard lock(state->runtime.lock);
    const auto& canvas = state->runtime.value.canvas;
    return canvas && canvas->presenter && canvas->host == from.host;
  }

  std::shared_ptr<CallRuntime> runtime = std::make_shared<CallRuntime>();
  std::shared_ptr<testing::FakeOpener> standby_opener;
  StandbyEnv standby;
};

TEST_F(StandbyPresenter, AtIdleItOpensAtTheOutputSizeReplacingASessionOfAnotherSize) {
  LogCapture logs;
  {
    std::lock_guard lock(state->session->lock);
    // A session of a size other than the 1280x720 output. The opening has to replace it, or
    // session and canvas would disagree about their size.
    state->session->value = core::new_session(1920, 1080);
  }
  ASSERT_TRUE(open_standby(standby));
  EXPECT_EQ(standby_opener->calls(), std::vector<std::string>{"open canvas"});
  EXPECT_TRUE(slot_presenter_from(*standby_opener));
  const auto now = session();
  EXPECT_EQ(now.canvasWidth, 1280u);
  EXPECT_EQ(now.canvasHeight, 720u);
  EXPECT_EQ(standby_size(), (std::pair<std::uint32_t, std::uint32_t>{1280, 720}));
  EXPECT_EQ(logs.matching("standby "),
            std::vector<std::string>{"standby Brelvano Presenter open (1280x720, behind other windows)"});
  // The flag is a claim held just while the opening runs. Left set, it would make later openings
  // refuse and the flags read as busy.
  EXPECT_FALSE(state->presenter_opening.load());
  EXPECT_EQ(read_presenter_flags(*state), (PresenterFlags{false, true}));

  // Closing at idle takes the canvas out and closes it.
  close_standby(standby);
  EXPECT_FALSE(has_canvas());
  EXPECT_TRUE(contains(logs.messages(), "standby Brelvano Presenter closed"));
  EXPECT_EQ(read_presenter_flags(*state), (PresenterFlags{false, false}));
}

TEST_F(StandbyPresenter, NothingOpensWhileASessionSharesOrStartsOrAPresenterOpens) {
  // Status, session_starting and presenter_opening are tried one at a time, so each has to be
  // enough by itself to refuse the opening.
  for (const auto status : {core::SessionStatus::Live, core::SessionStatus::Paused}) {
    set_status(status);
    EXPECT_FALSE(open_standby(standby));
    EXPECT_FALSE(state->presenter_opening.load());
  }
  set_status(core::SessionStatus::Idle);
  state->session_starting = true;
  EXPECT_FALSE(open_standby(standby)) << "a start under way";
  state->session_starting = false;
  state->presenter_opening = true;
  EXPECT_FALSE(open_standby(standby)) << "another Presenter is opening";
  // A refused call did not set the claim, so it must not clear it; doing so would let a third
  // opening in beside the one still running.
  EXPECT_TRUE(state->presenter_opening.load()) << "the other opening's flag is left alone";
  state->presenter_opening = false;
  // The refusals come before the opener is asked for anything, so there is no canvas to clean up.
  EXPECT_TRUE(standby_opener->calls().empty());
  EXPECT_FALSE(standby_size());
}

// True here means that a canvas is in place, not that this call opened a window. The recorded size
// stays empty because this canvas is not the standby's.
TEST_F(StandbyPresenter, AtIdleWithACanvasAlreadyThereNothingOpensAndItReportsTrue) {
  install_canvas(false);
  EXPECT_TRUE(open_standby(standby));
  EXPECT_TRUE(standby_opener->calls().empty());
  EXPECT_FALSE(state->presenter_opening.load());
  EXPECT_FALSE(standby_size());
}

TEST_F(StandbyPresenter, AFailedOpenLeavesNothingAndClearsTheFlag) {
  LogCapture logs;
  standby_opener->fail_open = CanvasError(CanvasErrorKind::gpu_init, "no GPU");
  EXPECT_FALSE(open_standby(standby));
  EXPECT_FALSE(has_canvas());
  EXPECT_FALSE(state->presenter_opening.load());
  EXPECT_FALSE(standby_size());
  ASSERT_EQ(logs.matching("standby ").size(), 1u);
  EXPECT_TRUE(logs.matching("standby ")[0].starts_with("standby Brelvano Presenter: ")) << logs.matching("standby ")[0];

  // A failed attach to a draft, the same.
  standby_opener->fail_open.reset();
  install_canvas(false);
  // With a draft running the opening attaches to the draft's canvas instead of making one, so it
  // is fail_attach that applies from here on, and the failure has its own log text.
  set_status(core::SessionStatus::Draft);
  standby_opener->fail_attach = CanvasError(CanvasErrorKind::draft_ended);
  EXPECT_FALSE(open_standby(standby));
  EXPECT_FALSE(state->presenter_opening.load());
  EXPECT_FALSE(standby_size());
  EXPECT_EQ(logs.matching("standby Brelvano Presenter for the draft: ").size(), 1u);
}

TEST_F(StandbyPresenter, AStartThatLandsWhileTheStandbyOpensKeepsItsOwnCanvas) {
  // Parks the standby's opening inside its opener, at the point where it has claimed
  // presenter_opening but has no canvas in the slot yet.
  standby_opener->hold();
  auto opening = std::async(std::launch::async, [&] { return open_standby(standby); });
  // The start below must not run before the standby is in its opener, or there would be no overlap
  // to test.
  ASSERT_TRUE(standby_opener->wait_for_arrivals(1));
  EXPECT_TRUE(state->presenter_opening.load());
  // The start does not take the opening flag: it opens its own Presenter.
  auto started = start_session_core(env, std::vector<capture::WindowId>{kRedWindow}, {}, true, std::nullopt);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(opener->calls(), std::vector<std::string>{"open canvas"});
  standby_opener->release();
  // Once released, the opening finds the slot already taken by the session. It has to give up its
  // own canvas rather than replace the one being presented.
  EXPECT_FALSE(opening.get()) << "nothing of the standby's stays";
  EXPECT_TRUE(slot_presenter_from(*opener)) << "the session keeps its canvas";
  // The losing canvas is in no slot, so its closing is visible just in the log of the host that
  // made it.
  EXPECT_TRUE(std::ranges::any_of(standby_opener->host->log(),
                                  [](const std::string& line) { return line.starts_with("render thread ended"); }))
      << "the standby's canvas was closed";
  EXPECT_FALSE(state->presenter_opening.load());
  EXPECT_FALSE(standby_size());
  EXPECT_NE(status(), core::SessionStatus::Idle);
}

TEST_F(StandbyPresenter, AStartAdoptsTheStandbyWindowAndTakesItsSize) {
  LogCapture logs;
  auto shell = std::make_shared<Shell>(build_app_configuration());
  // The start gets at the standby's record through the shell in env.app, so the shell has to
  // manage the same runtime object that the standby writes its size to.
  ASSERT_TRUE(shell->manage(runtime));
  env.app = shell;
  ASSERT_TRUE(open_standby(standby));
  ASSERT_TRUE(standby_size());
  auto started = start_session_core(env, std::vector<capture::WindowId>{kRedWindow}, {}, true, std::nullopt);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_TRUE(opener->calls().empty()) << "no new window";
  EXPECT_TRUE(slot_presenter_from(*standby_opener)) << "the session presents in the standby window";
  // Taking the size marks the window as the session's own, so it no longer counts as a standby.
  EXPECT_FALSE(standby_size()) << "taken by the start";
  EXPECT_EQ(logs.matching("session adopts the standby Brelvano Presenter (same window)").size(), 1u);
  EXPECT_EQ(read_presenter_flags(*state).busy, true);
  // Ends the session while the shell is still in place; env.app is cleared after that, as the
  // shell belongs to this test alone.
  teardown_session(*state, false);
  env.app = nullptr;
}

TEST_F(StandbyPresenter, OnADraftItAttachesAndClosingLeavesTheDraftRunning) {
  LogCapture logs;
  install_canvas(false);
  set_status(core::SessionStatus::Draft);
  ASSERT_TRUE(open_standby(standby));
  // No "open canvas" call: the Presenter is added to the canvas that the draft already renders to.
  EXPECT_EQ(standby_opener->calls(), std::vector<std::string>{"attach"});
  EXPECT_TRUE(canvas_has_presenter());
  EXPECT_EQ(status(), core::SessionStatus::Draft) << "the draft's status is left alone";
  EXPECT_EQ(standby_size(), (std::pair<std::uint32_t, std::uint32_t>{1280, 720}));
  EXPECT_TRUE(contains(logs.messages(), "standby Brelvano Presenter open on the draft"));
  EXPECT_FALSE(state->presenter_opening.load());

  // Closing reverses the attachment alone. At idle the same call would take the whole canvas out,
  // which here would end the draft.
  close_standby(standby);
  EXPECT_TRUE(has_canvas()) << "the draft goes on";
  EXPECT_FALSE(canvas_has_presenter());
  EXPECT_EQ(status(), core::SessionStatus::Draft);
  EXPECT_TRUE(contains(logs.messages(), "standby Brelvano Presenter closed; the draft goes on"));
}

// Three reasons to leave the Presenter alone, each set up without the others: a live session, an
// opening under way, and a start that is about to adopt the window.
TEST_F(StandbyPresenter, ClosingLeavesASharedSessionAndAnOpeningAlone) {
  install_canvas(true);
  set_status(core::SessionStatus::Live);
  close_standby(standby);
  EXPECT_TRUE(canvas_has_presenter());
  set_status(core::SessionStatus::Idle);
  state->presenter_opening = true;
  close_standby(standby);
  EXPECT_TRUE(canvas_has_presenter());
  state->presenter_opening = false;
  state->session_starting = true;
  close_standby(standby);
  EXPECT_TRUE(canvas_has_presenter()) << "a start under way adopts it";
  state->session_starting = false;
}

// The program's standby hands, except that the loop's close comes just as a session start
// has claimed its flag and not yet reached the canvas: the start waits for the settings,
// which the test holds until the close has run.
class StartDuringTheClose final : public StandbyDriver {
 public:
  StartDuringTheClose(std::shared_ptr<StandbyDriver> program, AppState& state, std::function<void()> start)
      : program_(std::move(program)), state_(state), start_(std::move(start)) {}
  PresenterFlags flags() override { return program_->flags(); }
  bool open() override { return program_->open(); }
  void close() override {
    ++closes;
    {
      // Holding the settings stops the start after it has claimed session_starting and before it
      // gets to the canvas. The lock stays held through the program's close, so the order of the
      // two is fixed and does not depend on timing.
      std::unique_lock settings(state_.settings->lock);
      // Must return at once, with the start running on another thread. A start made on this thread
      // would wait for the settings lock held here.
      start_();
      const auto deadline = std::chrono::steady_clock::now() + testing::kWait;
      // Polls because the claim is a plain flag with nothing to wait on. The deadline keeps a
      // start that never claims it from hanging the test; start_claimed then stays false and the
      // test reports it.
      while (!state_.session_starting.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      start_claimed = state_.session_starting.load();
      program_->close();
    }
  }
  int closes = 0;
  bool start_claimed = false;

 private:
  std::shared_ptr<StandbyDriver> program_;
  // A reference, so the state has to outlive this driver.
  AppState& state_;
  std::function<void()> start_;
};

TEST_F(StandbyPresenter, ASessionStartingDuringTheGraceCloseAdoptsTheStandbyWhichNeverCloses) {
  LogCapture logs;
  auto shell = std::make_shared<Shell>(build_app_configuration());
  ASSERT_TRUE(shell->manage(runtime));
  env.app = shell;
  // Declared outside the driver's function because the start begins in the middle of a loop pass,
  // and its result is collected after that pass has ended.
  std::future<std::expected<SessionState, CommandError>> started;
  auto driver = std::make_shared<StartDuringTheClose>(program_standby_driver(standby), *state, [&] {
    started = std::async(std::launch::async, [&] {
      return start_session_core(env, std::vector<capture::WindowId>{kRedWindow}, {}, true, std::nullopt);
    });
  });
  auto probes = std::make_unique<platform::FakeCallProbes>();
  // Taken before the probes move into the loop's environment. The object itself stays where it is,
  // so the test can change the microphone's users while the loop owns the probes.
  platform::FakeCallProbes& mic = *probes;
  double t = 0;
  CallLoopEnv loop_env;
  loop_env.runtime = runtime;
  loop_env.probes = std::move(probes);
  loop_env.standby = driver;
  loop_env.read_settings = [] { return CallLoopSettings{true, false}; };
  // The loop reads the test's own t as its clock, so the grace runs out in a few quick passes
  // without any real waiting.
  loop_env.now = [&t] { return t; };
  loop_env.own_pid = 777;
  CallDetectLoop loop(std::move(loop_env));

  // A call opens the standby; it ends, and the grace runs out.
  mic.microphone = platform::PerProcessInput{{{std::optional<std::string>("/usr/bin/zoom"), 40}}};
  // Five passes, at 0, 0.5, 1, 1.5 and 2, with the microphone in use throughout.
  for (; t <= 2.0; t += 0.5) loop.iterate();
  ASSERT_EQ(loop.standby().state, StandbyStateKind::Standby);
  ASSERT_TRUE(slot_presenter_from(*standby_opener));
  mic.microphone = platform::PerProcessInput{};
  // Stops at the first close, so no later pass can act on the session that has just begun. The
  // bound of 100 allows at most 48 passes if the close does not come.
  for (t = 4.0; driver->closes == 0 && t < 100.0; t += 2.0) loop.iterate();
  ASSERT_EQ(driver->closes, 1) << "the grace ran out";
  EXPECT_TRUE(driver->start_claimed);

  // Calling get on a future that was never set is undefined, so the test first makes sure the
  // start was launched.
  ASSERT_TRUE(started.valid());
  // Waits for the start, which can go on once the driver's close has let go of the settings. The
  // checks below need its final outcome.
  auto result = started.get();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(opener->calls().empty()) << "no Presenter of the session's own";
  EXPECT_TRUE(slot_presenter_from(*standby_opener)) << "the session presents in the standby window";
  EXPECT_TRUE(std::ranges::none_of(standby_opener->host->log(),
                                   [](const std::string& line) { return line.starts_with("render thread ended"); }))
      << "the standby was never closed";
  EXPECT_TRUE(logs.matching("standby Brelvano Presenter closed").empty());
  EXPECT_EQ(logs.matching("session adopts the standby Brelvano Presenter (same window)").size(), 1u);
  teardown_session(*state, false);
  env.app = nullptr;
}

TEST_F(StandbyPresenter, ThePresenterFlagsTheMachineReads) {
  EXPECT_EQ(read_presenter_flags(*state), (PresenterFlags{false, false}));
  {
    std::lock_guard lock(state->runtime.lock);
    // A Presenter kept by a teardown counts as open although the slot holds no canvas; without
    // this the machine would take it as closed by hand.
    state->runtime.value.presenter_kept = true;
  }
  EXPECT_EQ(read_presenter_flags(*state), (PresenterFlags{false, true})) << "kept by a teardown";
  state->session_starting = true;
  // The kept Presenter is still there, but busy hides it: the second flag reads false for as long
  // as the first is true. The same holds for an opening under way.
  EXPECT_EQ(read_presenter_flags(*state), (PresenterFlags{true, false})) << "busy while a start runs";
  state->session_starting = false;
  state->presenter_opening = true;
  EXPECT_EQ(read_presenter_flags(*state), (PresenterFlags{true, false}));
  state->presenter_opening = false;
  {
    std::lock_guard lock(state->runtime.lock);
    state->runtime.value.presenter_kept = false;
  }
  install_canvas(false);
  EXPECT_EQ(read_presenter_flags(*state), (PresenterFlags{false, false})) << "a draft canvas has no Presenter";
  set_status(core::SessionStatus::Paused);
  // A paused session is busy just like a live one, so the standby leaves it alone.
  EXPECT_EQ(read_presenter_flags(*state), (PresenterFlags{true, false}));
  set_status(core::SessionStatus::Idle);
}

}  // namespace
}  // namespace brelvano::app
