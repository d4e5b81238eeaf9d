// The highlight follower's tick on a fake clock, a fake window list and recorded posts: how
// long it sleeps, what it posts, its rows, and the tab menu's handler and executor.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "command_test_support.hpp"
#include "runtime/highlight/highlight_actions.hpp"
#include "runtime/highlight/highlight_follow.hpp"
#include "runtime/highlight/highlight_rows.hpp"
#include "support/log_capture.hpp"

namespace brelvano::app {
namespace {

using namespace std::chrono_literals;
using platform::HighlightAction;
using platform::HighlightTarget;

// Builds one entry of a fake window list. The default pid 50 stands for the process of a shared
// window; the stacking test passes 7 for the follower's own panels, and the icon test varies the
// pid to imitate an application being restarted.
capture::OnscreenWindow listed(capture::WindowId number, core::Rect frame, std::uint32_t pid = 50) {
  capture::OnscreenWindow w;
  w.number = number;
  w.bounds = {frame.x, frame.y, frame.w, frame.h};
  w.owner_pid = pid;
  return w;
}

// Runs the follower one tick at a time on the test's own thread. Every outside effect in `env` is
// replaced by a callback that records into the fixture, while `follow` carries the follower's
// memory from one tick to the next. A test therefore changes the session, the snapshot or `now`,
// calls `tick()`, and compares the recordings, which accumulate over the whole test.
class Follower : public ::testing::Test {
 protected:
  // The window tools' shared state is reached through a function and not owned by the fixture, so
  // what one test leaves there would be seen by the next. The armed window and the tool window
  // list are emptied here for that reason.
  void SetUp() override {
    state = testing::make_state();
    auto& shared = window_tools_shared();
    const std::lock_guard lock(shared.lock);
    shared.armed.reset();
    shared.tool_windows.clear();
    env.state = state;
    // Time passes only when a test changes `now`; two ticks in a row happen at the same instant.
    env.now = [this] { return now; };
    env.snapshot = [this] { return slot.current(); };
    // Goes into the same slot that `snapshot` reads, so a list the tick had to fetch itself is
    // found there by the next tick.
    env.publish_snapshot = [this](SharedOnscreenList list) { slot.publish(std::move(list)); };
    // Counts the calls and finds no windows. The tests that need windows publish them instead.
    env.list_windows = [this] {
      ++listings;
      return capture::OnscreenList{};
    };
    // Keeps only the ids of the latest request, then answers with all of `fresh` whatever was
    // asked for. A window missing from `fresh` is thus left undescribed, and with `fresh` empty
    // the answer is empty.
    env.describe = [this](std::span<const capture::WindowId> ids) {
      described.assign(ids.begin(), ids.end());
      std::vector<capture::WindowDescription> out;
      for (const auto& w : fresh) {
        capture::WindowDescription d;
        d.number = w.number;
        d.bounds = w.bounds;
        d.on_screen = true;
        out.push_back(d);
      }
      return out;
    };
    // One display large enough to hold every shared window frame used with this fixture, so no row
    // is hidden for lying off screen.
    env.list_displays = [] { return std::vector<core::Rect>{{0, 0, 3840, 2160}}; };
    env.overlay_numbers = [this] { return numbers; };
    // The rows are recorded before the result is given, so a refused post still counts in `syncs`.
    // The test of failed posts depends on this.
    env.post_sync = [this](std::vector<HighlightTarget> rows) {
      syncs.push_back(std::move(rows));
      return post_ok;
    };
    env.post_move = [this](std::vector<platform::HighlightMove> m) {
      moves.push_back(std::move(m));
      return post_ok;
    };
    env.post_clear = [this] {
      ++clears;
      return post_ok;
    };
    env.push_tool_state = [this] { ++pushes; };
    // An entry of nullopt means the follower announced that nothing is armed; an empty vector
    // means it announced nothing at all.
    env.notify_armed = [this](std::optional<std::uint64_t> armed) { armed_sent.push_back(armed); };
    env.wake = [this] { ++wakes; };
  }

  // Replaces the session with one holding the given number of sources. The tests rely on the
  // sources having ids from 1 and window numbers from 100, so source 2 is window 101.
  void live(int sources, core::SessionStatus status = core::SessionStatus::Live) {
    testing::put_session(*state, status, sources);
  }
  // Wraps the list in a new shared pointer on each call, so publishing equal contents twice still
  // gives the follower a newer snapshot.
  void publish(capture::OnscreenList list) { slot.publish(std::make_shared<const capture::OnscreenList>(std::move(list))); }
  // Returns how long the follower wants to sleep; nothing actually sleeps and `now` stays put.
  std::chrono::milliseconds tick() { return highlight_follow_tick(follow, env); }

  std::shared_ptr<AppState> state;
  FollowEnv env;
  HighlightFollowState follow;
  WindowSnapshotSlot slot;
  FollowClock::time_point now = FollowClock::now();
  // What `describe` reports, kept apart from the published snapshot so that a test can move a
  // window in one and not in the other.
  capture::OnscreenList fresh;
  std::vector<capture::WindowId> described;
  platform::OverlayNumbersMap numbers;
  std::vector<std::vector<HighlightTarget>> syncs;
  std::vector<std::vector<platform::HighlightMove>> moves;
  int clears = 0, pushes = 0, wakes = 0, listings = 0;
  std::vector<std::optional<std::uint64_t>> armed_sent;
  bool post_ok = true;
};

// Walks through the three sleep lengths: idle without a live session, slow while the windows stand
// still, and fast from a movement until about 600 ms after the last one.
TEST_F(Follower, SleepsByWhatMovesAndClearsOnceWhenNothingIsLeft) {
  EXPECT_EQ(tick(), kFollowIdle);
  EXPECT_EQ(clears, 0) << "nothing was shown";
  live(2);
  publish({listed(100, {10, 10, 400, 300}), listed(101, {600, 10, 400, 300})});
  EXPECT_EQ(tick(), kFollowSlow) << "windows seen for the first time are no movement";
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_EQ(tick(), kFollowSlow);
  EXPECT_EQ(syncs.size(), 1u) << "an identical tick posts nothing";
  EXPECT_TRUE(moves.empty());

  // Only window 100 moves, from x 10 to x 30, yet the post must carry the frames of both rows.
  now += 100ms;
  publish({listed(100, {30, 10, 400, 300}), listed(101, {600, 10, 400, 300})});
  EXPECT_EQ(tick(), kFollowFast) << "a known window moved";
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].size(), 2u) << "every visible row's frame";
  EXPECT_EQ(moves[0][0].frame, (core::Rect{30, 10, 400, 300}));
  EXPECT_EQ(syncs.size(), 1u) << "frames only: no full sync";

  // Fast mode asks for the shared windows alone, fresh.
  fresh = {listed(100, {50, 10, 400, 300}), listed(101, {600, 10, 400, 300})};
  // The published snapshot still has window 100 at x 30 while `fresh` has it at x 50. This tick
  // therefore sees another movement, and the quiet period is counted from here: 599 ms later is
  // still fast, and 2 ms more makes 601 and slow.
  now += 16ms;
  EXPECT_EQ(tick(), kFollowFast);
  EXPECT_EQ(described, (std::vector<capture::WindowId>{100, 101}));
  now += 599ms;
  EXPECT_EQ(tick(), kFollowFast) << "599 ms after the last change";
  now += 2ms;
  EXPECT_EQ(tick(), kFollowSlow) << "601 ms after it";

  {
    const std::scoped_lock lock(state->session->lock);
    state->session->value.status = core::SessionStatus::Idle;
  }
  // The first idle tick takes the outlines down; the second finds nothing shown and must not clear
  // again.
  EXPECT_EQ(tick(), kFollowIdle);
  EXPECT_EQ(tick(), kFollowIdle);
  EXPECT_EQ(clears, 1) << "exactly one clear";
}

// The first tick finds the slot empty and lists the windows itself. The list it publishes has no
// windows in it but still counts as a snapshot, so the second tick does not list again.
TEST_F(Follower, ListsTheWindowsOnlyWhenNothingWasPublished) {
  live(1);
  (void)tick();
  EXPECT_EQ(listings, 1);
  (void)tick();
  EXPECT_EQ(listings, 1) << "the snapshot is used whatever its age";
}

TEST_F(Follower, ChangesOtherThanFramesPostAFullSyncAndAFailedPostIsNotRetried) {
  live(1);
  publish({listed(100, {10, 10, 400, 300})});
  (void)tick();
  ASSERT_EQ(syncs.size(), 1u);
  {
    const std::scoped_lock lock(state->session->lock);
    state->session->value.sources[0].appName = "Other";
  }
  // The refusal stays in force for both ticks below. The first hands over the changed title and is
  // refused; the second sees the same state and posts nothing, so a refused post is not repeated
  // at every tick.
  post_ok = false;
  (void)tick();
  EXPECT_EQ(syncs.size(), 2u);
  EXPECT_EQ(syncs[1][0].title, "Other");
  (void)tick();
  EXPECT_EQ(syncs.size(), 2u) << "the refused state counts as handed over";
}

// Lists run from front to back. The panels belong in front of the window they decorate, so a
// snapshot with window 100 ahead of 901 and 900 asks for a reorder.
TEST_F(Follower, PanelsOutOfOrderAreReportedOncePerSnapshot) {
  live(1);
  platform::OverlayNumbers ours;
  ours.outline = 900;
  ours.tab = 901;
  ours.ordered_in = {900, 901};
  numbers[1] = ours;  // the key is the source id
  const core::Rect frame{10, 10, 400, 300};
  const auto in_order = capture::OnscreenList{listed(901, {}, 7), listed(900, {}, 7), listed(100, frame)};
  const auto raised = capture::OnscreenList{listed(100, frame), listed(901, {}, 7), listed(900, {}, 7)};
  publish(in_order);
  (void)tick();
  ASSERT_EQ(syncs.size(), 1u);
  // A static desktop: new listings of the same scene post nothing.
  for (int i = 0; i < 5; ++i) {
    // Each round is a new snapshot with the same order, so the follower does examine it but finds
    // nothing to report.
    publish(in_order);
    (void)tick();
  }
  EXPECT_EQ(syncs.size(), 1u) << "a static desktop posts no full sync after the first";

  publish(raised);
  (void)tick();
  ASSERT_EQ(syncs.size(), 2u);
  EXPECT_TRUE(syncs[1][0].reorder);
  (void)tick();
  EXPECT_EQ(syncs.size(), 2u) << "the same snapshot is not examined again";
  // The contents are unchanged, but the pointer is new: the panels are still behind, so the
  // request is made again.
  publish(raised);
  (void)tick();
  EXPECT_EQ(syncs.size(), 3u) << "a newer snapshot is";
  // Once the order is right the reorder request lapses, and that alone is not a change worth a
  // full sync.
  publish(in_order);
  (void)tick();
  EXPECT_EQ(syncs.size(), 3u);
}

// The outline and the window tools are separate settings. With only the outline off the row is
// still posted, marked as not highlighted, because the tools need it; with both off the rows are
// cleared.
TEST_F(Follower, RowsCarryTheToolsAndTheOutlineSettings) {
  live(1);
  publish({listed(100, {10, 10, 400, 300})});
  {
    std::unique_lock lock(state->settings->lock);
    state->settings->value.highlightSharedWindows = false;
  }
  (void)tick();
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_FALSE(syncs[0][0].show_highlight) << "a row for the window tools alone";
  ASSERT_TRUE(syncs[0][0].tools.has_value());
  EXPECT_FALSE(syncs[0][0].tools->keep_visible);
  EXPECT_EQ(window_tools_shared().tool_windows, (std::vector<ToolWindowEntry>{{1, 1, true}}));
  {
    std::unique_lock lock(state->settings->lock);
    state->settings->value.showWindowTools = false;
  }
  (void)tick();
  EXPECT_EQ(clears, 1) << "both off: nothing to outline";
}

// Source 2 is armed, but its window 101 is missing from the snapshot. One tick must disarm it,
// push the tool state, announce nullopt and wake once. Its row stays in the sync, marked as off
// screen.
TEST_F(Follower, TheArmedWindowIsClearedOnceItIsNotVisible) {
  live(2);
  publish({listed(100, {10, 10, 400, 300})});  // 101 is not on screen
  {
    auto& shared = window_tools_shared();
    const std::lock_guard lock(shared.lock);
    shared.armed = 2;
  }
  (void)tick();
  EXPECT_EQ(pushes, 1);
  EXPECT_EQ(armed_sent, (std::vector<std::optional<std::uint64_t>>{std::nullopt}));
  EXPECT_EQ(wakes, 1);
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_FALSE(syncs[0][1].on_screen);
  (void)tick();
  EXPECT_EQ(pushes, 1) << "nothing more to clear";
}

TEST_F(Follower, KeepsOnlyTheIconsOfProcessesItOutlines) {
  std::vector<std::int32_t> asked;
  // Returns an empty but non-null thumbnail, so that the row's icon pointer shows whether the
  // answer reached it.
  env.icon = [&](std::int32_t pid) {
    asked.push_back(pid);
    return std::make_shared<const capture::Thumbnail>();
  };
  live(1);
  // The shared window's process is ended and opened again, many times: each new process
  // is asked for its icon once, and the icons of those that ended are let go.
  for (std::uint32_t pid = 50; pid < 60; ++pid) {
    // Window number and frame stay the same and only the pid changes. The second tick for each pid
    // must use the kept icon, so twenty ticks ask ten times.
    publish({listed(100, {10, 10, 400, 300}, pid)});
    (void)tick();
    (void)tick();
  }
  EXPECT_EQ(asked, (std::vector<std::int32_t>{50, 51, 52, 53, 54, 55, 56, 57, 58, 59}));
  ASSERT_EQ(follow.icons.size(), 1u);
  EXPECT_TRUE(follow.icons.contains(59));
  ASSERT_FALSE(syncs.empty());
  EXPECT_NE(syncs.back()[0].icon, nullptr);

  // A pid given again to a later process is that process's, asked afresh.
  publish({listed(100, {10, 10, 400, 300}, 50)});
  (void)tick();
  // The icon for 50 was let go when 51 took over, so its return causes a new request instead of
  // showing an old process's icon.
  EXPECT_EQ(asked.back(), 50);
  EXPECT_EQ(follow.icons.size(), 1u);

  {
    const std::scoped_lock lock(state->session->lock);
    state->session->value.status = core::SessionStatus::Idle;
  }
  (void)tick();
  EXPECT_TRUE(follow.icons.empty()) << "nothing outlined, no icon kept";
}

// The app name is the usual label. The title takes over when two sources share an app name or when
// that name is blank, and a blank title falls back to the app name.
TEST(HighlightRows, Labels) {
  auto source = [](std::string app, std::string title) {
    core::SessionSource s;
    s.appName = std::move(app);
    s.title = std::move(title);
    return s;
  };
  const std::vector<core::SessionSource> two = {source("Firefox", "Docs"), source("Firefox", "Mail")};
  EXPECT_EQ(highlight_label(two, two[1]), "Mail") << "two windows of one app: titles";
  const std::vector<core::SessionSource> blank = {source("  ", "Terminal")};
  EXPECT_EQ(highlight_label(blank, blank[0]), "Terminal");
  const std::vector<core::SessionSource> untitled = {source("Firefox", ""), source("Firefox", " ")};
  EXPECT_EQ(highlight_label(untitled, untitled[1]), "Firefox");
  // Of the 25 letters the first 23 are kept and the ellipsis makes 24 characters.
  const std::vector<core::SessionSource> long_name = {source("abcdefghijklmnopqrstuvwxy", "")};
  EXPECT_EQ(highlight_label(long_name, long_name[0]), "abcdefghijklmnopqrstuvw…") << "25 characters: 23 and …";
}

// Only the live badge takes the accent colour; draft and paused use the same fixed grey.
TEST(HighlightRows, Badges) {
  const core::Rgba accent{30, 142, 90, 255};
  EXPECT_EQ(highlight_badge(core::SessionStatus::Live, accent), (Badge{"● Live", accent}));
  EXPECT_EQ(highlight_badge(core::SessionStatus::Draft, accent), (Badge{"Not shared yet", {0x8e, 0x8e, 0x93, 255}}));
  EXPECT_EQ(highlight_badge(core::SessionStatus::Paused, accent), (Badge{"Paused", {0x8e, 0x8e, 0x93, 255}}));
}

// The expected value is 1 while the source has a blur region or a visible stroke of its own, and 0
// when it has neither. With the tools off the answer is 2 whatever the source holds.
TEST(HighlightRows, ToolContent) {
  core::Session session = core::new_session(1280, 720);
  core::SessionSource source;
  source.id = 7;
  auto stroke = [](core::InkTool tool, std::optional<double> ended, bool persistent, core::InkScope scope) {
    core::InkStroke s;
    s.tool = tool;
    s.endedAt = ended;
    s.persistent = persistent;
    s.scope = scope;
    return s;
  };
  const auto mine = core::InkScope::of_source(7);
  struct Case {
    const char* name;
    std::vector<core::InkStroke> strokes;
    bool blur_region;
    float delay;
    double now;
    std::uint8_t expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A fading stroke counts until its end plus the delay plus half a second: ended at 10 with a
  // delay of 3, it counts at 13.4 and no longer at 13.5. The delay is held between 1 and 10 s, so
  // 50 gives 10 + 10 + 0.5 = 20.5 and the stroke is gone at 20.6. A laser ignores both the delay
  // and the persistent flag and counts for half a second only.
  const std::vector<Case> cases = {
      {"nothing", {}, false, 3, 100, 0},
      {"a blur region alone", {}, true, 3, 100, 1},
      {"a stroke being drawn", {stroke(core::InkTool::Pen, std::nullopt, false, mine)}, false, 3, 100, 1},
      {"a persistent stroke, long after", {stroke(core::InkTool::Pen, 1.0, true, mine)}, false, 3, 1000, 1},
      {"a laser 0.4 s after its end", {stroke(core::InkTool::Laser, 10.0, true, mine)}, false, 3, 10.4, 1},
      {"a laser 0.5 s after its end", {stroke(core::InkTool::Laser, 10.0, true, mine)}, false, 3, 10.5, 0},
      {"fading: delay + 0.4 s", {stroke(core::InkTool::Pen, 10.0, false, mine)}, false, 3, 13.4, 1},
      {"fading: delay + 0.5 s", {stroke(core::InkTool::Pen, 10.0, false, mine)}, false, 3, 13.5, 0},
      {"a NaN delay is 3 s", {stroke(core::InkTool::Pen, 10.0, false, mine)}, false, nan, 13.4, 1},
      {"0.2 s is 1 s", {stroke(core::InkTool::Pen, 10.0, false, mine)}, false, 0.2f, 11.6, 0},
      {"50 s is 10 s", {stroke(core::InkTool::Pen, 10.0, false, mine)}, false, 50, 20.6, 0},
      {"the canvas's strokes do not count", {stroke(core::InkTool::Pen, std::nullopt, true, core::InkScope::canvas())},
       false, 3, 100, 0},
  };
  for (const auto& c : cases) {
    // Strokes and blur regions are both reset for each case, so nothing carries over from the one
    // before.
    session.ink.strokes = c.strokes;
    source.blurRegions.clear();
    if (c.blur_region) source.blurRegions.push_back({});
    EXPECT_EQ(tool_content(session, source, true, c.delay, c.now), c.expected) << c.name;
    EXPECT_EQ(tool_content(session, source, false, c.delay, c.now), 2) << c.name << " with the tools off";
  }
}

TEST(HighlightRows, Visibility) {
  const std::vector<core::Rect> displays = {{0, 0, 1920, 1080}};
  using K = core::SourceStatusKind;
  EXPECT_TRUE(row_visible({10, 10, 100, 100}, K::Live, displays));
  EXPECT_FALSE(row_visible({10, 10, 100, 100}, K::Minimized, displays));
  EXPECT_FALSE(row_visible({10, 10, 100, 100}, K::Closed, displays));
  // Half a unit wide is too small to outline, even on a display and live.
  EXPECT_FALSE(row_visible({10, 10, 0.5f, 100}, K::Live, displays));
  EXPECT_FALSE(row_visible({2000, 10, 100, 100}, K::Live, displays)) << "off every display";
  // An empty display list must not hide everything: the same frame that was off every display
  // above counts as visible here.
  EXPECT_TRUE(row_visible({2000, 10, 100, 100}, K::Live, {})) << "no displays listed";
}

// Records the two ways out of the menu handler, the debug payload and the run on the pool. The
// pool callback only notes the request, so no action is carried out.
class HighlightMenuActions : public ::testing::Test {
 protected:
  HighlightMenuEnv menu_env() {
    HighlightMenuEnv env;
    env.emit_debug_action = [this](std::string payload) { debug.push_back(std::move(payload)); };
    env.run_on_pool = [this](std::uint32_t source, HighlightAction action) { runs.emplace_back(source, action); };
    return env;
  }
  std::vector<std::string> debug;
  std::vector<std::pair<std::uint32_t, HighlightAction>> runs;
};

TEST_F(HighlightMenuActions, KeysDecideWhatRuns) {
  const auto env = menu_env();
  // The diagnostic bit sends the action out as a debug payload, with the bit removed: the key
  // reports window 5.
  highlight_menu_handler(env, kDiagnosticKeyBit | 5, HighlightAction::Focus);
  EXPECT_EQ(debug, (std::vector<std::string>{R"({"window":5,"action":"focus"})"}));
  EXPECT_TRUE(runs.empty());
  // One past the largest 32-bit value. Cut down to a source id it would become 0, so the handler
  // must drop it rather than narrow it.
  highlight_menu_handler(env, std::uint64_t{1} << 32, HighlightAction::Focus);
  EXPECT_EQ(debug.size(), 1u);
  EXPECT_TRUE(runs.empty()) << "not a source key: nothing at all";
  highlight_menu_handler(env, 7, HighlightAction::RemoveFromCanvas);
  EXPECT_EQ(runs, (std::vector<std::pair<std::uint32_t, HighlightAction>>{{7, HighlightAction::RemoveFromCanvas}}));
}

TEST_F(HighlightMenuActions, WithoutASessionEveryActionWarnsAndWakesTheFollower) {
  auto state = testing::make_state();
  EventHub hub;
  const SessionEnv env = session_env(state, nullptr, hub, SessionPublishSteps{});
  // Casting the index covers every action only while the enum's values run from 0 without gaps.
  for (std::size_t i = 0; i < platform::kHighlightActionCount; ++i) {
    const auto action = static_cast<HighlightAction>(i);
    // A new capture for each action, so the counts below start from zero each time.
    testing::LogCapture log("warn");
    int woken = 0;
    run_highlight_action(env, HighlightActionSteps{nullptr, [&] { ++woken; }}, 1, action);
    // The prefix alone must match once, and so must the full message; together they rule out a
    // second warning with other wording.
    EXPECT_EQ(log.matching("highlight menu ").size(), 1u);
    EXPECT_EQ(log.matching(std::string("highlight menu ") + std::string(platform::highlight_action_name(action)) +
                           ": NoSession: Brelvano Presenter isn't open")
                  .size(),
              1u)
        << platform::highlight_action_name(action);
    EXPECT_EQ(woken, 1);
  }
  // With a session open the failure is a different one: source 99 does not exist, so the warning
  // says NotFound. The steps are left empty here, so the action must also cope without a wake
  // callback.
  testing::put_session(*state, core::SessionStatus::Live, 1);
  testing::LogCapture log("warn");
  run_highlight_action(env, {}, 99, HighlightAction::Focus);
  EXPECT_EQ(log.matching("highlight menu focus: NotFound: source").size(), 1u);
}

}  // namespace
}  // namespace brelvano::app
