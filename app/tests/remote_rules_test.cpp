// The floating remote's pure rules: the saved position's file, what an action resolves to,
// the view a round builds, the go-Live nudge on a fake clock and the visibility rule.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "runtime/remote/remote_actions.hpp"
#include "runtime/remote/remote_position.hpp"
#include "runtime/remote/remote_round.hpp"
#include "runtime/remote/remote_visibility.hpp"
#include "support/temp_folder.hpp"

namespace brelvano::app::remote {
namespace {

using platform::RemoteAction;
using Status = core::SessionStatus;
using core::LayoutKind;

// Each row's text goes through parse_remote_position and is printed if it fails. The object form
// takes its keys in either order and ignores an unknown one such as "extra", but a coordinate that
// is missing, repeated or a string makes the whole text invalid. The array form needs exactly two
// numbers.
TEST(RemotePosition, TheFileIsReadInItsTwoFormsAndAnythingElseIsNone) {
  struct Case {
    const char* text;
    std::optional<SavedPosition> expected;
  };
  // 1e300 is well-formed JSON but lies far beyond the largest float, about 3.4e38, so it must give
  // none and not infinity. Text left over after the closing brace also voids an otherwise good
  // object.
  const std::array<Case, 11> cases = {{
      {R"({"x":10,"y":20,"extra":true})", SavedPosition{10, 20}},
      {R"(  {"y": -3.5, "x": 812.5}  )", SavedPosition{812.5f, -3.5f}},
      {"[10, 20]", SavedPosition{10, 20}},
      {R"({"x":10})", std::nullopt},
      {R"({"x":1,"x":2,"y":3})", std::nullopt},
      {R"({"x":1,"y":2} x)", std::nullopt},
      {R"({"x":1e300,"y":2})", std::nullopt},
      {R"({"x":"1","y":2})", std::nullopt},
      {"[1, 2, 3]", std::nullopt},
      {"[1]", std::nullopt},
      {"", std::nullopt},
  }};
  for (const auto& c : cases) EXPECT_EQ(parse_remote_position(c.text), c.expected) << c.text;
}

TEST(RemotePosition, WrittenCompactlyInShortestFormAndReadBack) {
  EXPECT_EQ(format_remote_position(812.5f, 640.0f), R"({"x":812.5,"y":640.0})");
  // JSON has no number for infinity, so it is written as null, while negative zero keeps its sign.
  EXPECT_EQ(format_remote_position(std::numeric_limits<float>::infinity(), -0.0f), R"({"x":null,"y":-0.0})");
  // 0.1f is not exactly 0.1. Widened to double it would print as 0.10000000149011612, so the
  // shortest form has to be worked out for the float itself.
  EXPECT_EQ(format_remote_position(0.1f, 3584.0f), R"({"x":0.1,"y":3584.0})");

  testing::TempFolder folder;
  write_remote_position(folder.path(), 812.5f, 640.0f);
  // Writing twice into one folder shows that the second position replaces the first; the checks
  // after it show that no temporary file stays behind and that a folder which doesn't exist reads
  // as none.
  write_remote_position(folder.path(), 100.0f, 7.25f);
  EXPECT_EQ(read_remote_position(folder.path()), (SavedPosition{100.0f, 7.25f})) << "the last write wins";
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "remote.json.tmp"));
  EXPECT_FALSE(read_remote_position(folder.path() / "missing"));
}

// Fills in just the list and the focus. The live and blur fields keep their defaults, so a test
// that depends on them has to set them itself.
ActionSnapshot with_sources(std::vector<std::uint32_t> sources, std::optional<std::uint32_t> focused) {
  ActionSnapshot snapshot;
  snapshot.sources = std::move(sources);
  snapshot.focused = focused;
  return snapshot;
}

TEST(RemoteActions, FocusStepsThroughTheSourcesAndWraps) {
  const RemoteAction next{RemoteAction::Kind::Menu, 1};
  const RemoteAction previous{RemoteAction::Kind::Menu, 2};
  struct Case {
    RemoteAction action;
    std::optional<std::uint32_t> focused;
    std::uint32_t chosen;
  };
  // With sources 4, 7 and 9, next from 9 wraps to 4 and previous from 4 wraps to 9. Without a
  // focus, next starts at the first source. Focus 12 is not in the list, and previous then takes
  // the last one, 9.
  const std::array<Case, 6> cases = {{
      {next, 9, 4},
      {next, 4, 7},
      {previous, 4, 9},
      {previous, 7, 4},
      {next, std::nullopt, 4},
      {previous, 12, 9},
  }};
  for (const auto& c : cases) {
    const auto resolved = resolve_remote_action(c.action, with_sources({4, 7, 9}, c.focused));
    // The result has two layers: the outer one says whether the action could be resolved, the
    // inner one whether there is a job to run. Both must hold before the double dereference below.
    ASSERT_TRUE(resolved && resolved->has_value());
    EXPECT_EQ((*resolved)->kind, RemoteJob::Kind::Focus);
    EXPECT_EQ((*resolved)->source, c.chosen) << c.focused.value_or(0);
  }
  // An empty list has nothing to step through, so it has to come back as an error and not as a job
  // without a source. The same text then becomes the message in the action's JSON.
  const auto empty = resolve_remote_action(next, with_sources({}, std::nullopt));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "nothing to act on");
  EXPECT_EQ(remote_action_json("focusNext", std::nullopt, false, empty.error()),
            R"({"action":"focusNext","source":null,"ok":false,"message":"nothing to act on"})");
}

TEST(RemoteActions, EachActionBecomesItsJob) {
  ActionSnapshot view = with_sources({3}, std::nullopt);
  view.live = true;
  view.blur_target = 3;
  // The view is captured by reference, so the changes made to it further down apply to later
  // calls. An error is turned into an empty optional after the expectation has recorded it, which
  // lets the checks below read the job directly.
  const auto job = [&](RemoteAction::Kind kind, std::uint8_t index) {
    auto resolved = resolve_remote_action({kind, index}, view);
    EXPECT_TRUE(resolved.has_value());
    return resolved.value_or(std::nullopt);
  };
  using K = RemoteAction::Kind;
  EXPECT_EQ(job(K::Button, 0)->kind, RemoteJob::Kind::NextLayout);
  EXPECT_EQ(job(K::Button, 1)->kind, RemoteJob::Kind::ToggleWindowTools);
  EXPECT_EQ(job(K::Button, 2)->blur_style, core::BlurStyle::Blur) << "an unblurred target is blurred";
  view.target_blurred = true;
  EXPECT_EQ(job(K::Button, 2)->blur_style, std::nullopt) << "a blurred one, in either style, is cleared";
  EXPECT_EQ(job(K::Button, 2)->source, 3u);
  // The job carries the state to switch to: the view is live, so the job's live is false.
  EXPECT_FALSE(job(K::Button, 3)->live) << "live pauses";
  EXPECT_EQ(job(K::Button, 4)->kind, RemoteJob::Kind::OpenStudio);
  EXPECT_EQ(job(K::Menu, 0)->kind, RemoteJob::Kind::UndoInk);
  EXPECT_EQ(job(K::Menu, 3)->kind, RemoteJob::Kind::StopSession);
  // Here the action resolves but yields no job. The blur button below, once its target is gone, is
  // different: it doesn't resolve at all.
  EXPECT_FALSE(job(K::Menu, 4).has_value()) << "hideRemote is settled on the main thread";
  view.blur_target.reset();
  EXPECT_FALSE(resolve_remote_action({K::Button, 2}, view));
  // An absent source or message is still written, as null, so the object has the same four keys
  // whatever the outcome.
  EXPECT_EQ(remote_action_json("sharing", std::nullopt, true, std::nullopt),
            R"({"action":"sharing","source":null,"ok":true,"message":null})");
  EXPECT_EQ(remote_action_json("blurWindow", 3, false, "Brelvano Presenter isn't open"),
            R"({"action":"blurWindow","source":3,"ok":false,"message":"Brelvano Presenter isn't open"})");
}

// Sources 7 and 9 share an application name and 9 has a title of blanks only, which the label test
// relies on. Source 7 is the only one whose last flag is set, and that flag shows up as
// target_blurred when it is the target.
RoundInputs live_round(LayoutKind layout) {
  RoundInputs in;
  in.status = Status::Live;
  in.layout = layout;
  in.sources = {{4, "Safari", "Docs", false}, {7, "Terminal", "one", true}, {9, "Terminal", "  ", false}};
  return in;
}

// Safari occurs once, so its application name is enough. Terminal occurs twice, so source 7 takes
// its title, "one"; the title of source 9 is blank, so it falls back to the application name.
TEST(RemoteRound, LabelsNameTheApplicationUnlessItIsShared) {
  EXPECT_EQ(remote_source_labels(live_round(LayoutKind::AutoGrid).sources),
            (std::vector<std::string>{"Safari", "one", "Terminal"}));
}

// The front window comes first, then the boost, and only then does the layout decide. A grid has
// no main source and ignores the focus, the filmstrip takes the focus or else the first source,
// and follow active takes the focus.
TEST(RemoteRound, TheTargetIsTheFrontWindowElseTheLayoutsMainSource) {
  struct Case {
    const char* name;
    LayoutKind layout;
    std::optional<std::uint32_t> front, boost, focus;
    std::optional<std::uint32_t> target;
  };
  // The first row sets both front 7 and boost 4, and 7 wins. In the last row 42 matches none of
  // the three sources and there is no boost to turn to, so there is no target.
  const std::array<Case, 7> cases = {{
      {"front window", LayoutKind::AutoGrid, 7, 4, std::nullopt, 7},
      {"boost", LayoutKind::AutoGrid, std::nullopt, 9, std::nullopt, 9},
      {"grid without boost", LayoutKind::AutoGrid, std::nullopt, std::nullopt, 7, std::nullopt},
      {"filmstrip focus", LayoutKind::FocusFilmstrip, std::nullopt, std::nullopt, 7, 7},
      {"filmstrip without focus", LayoutKind::FocusFilmstrip, std::nullopt, std::nullopt, std::nullopt, 4},
      {"follow active", LayoutKind::FollowActive, std::nullopt, std::nullopt, 9, 9},
      {"an id that is no source", LayoutKind::AutoGrid, 42, std::nullopt, std::nullopt, std::nullopt},
  }};
  for (const auto& c : cases) {
    auto in = live_round(c.layout);
    in.front_source = c.front;
    in.boost = c.boost;
    in.focus = c.focus;
    const auto view = build_published_view(in);
    EXPECT_EQ(view.target_id, c.target) << c.name;
    // The id and the label must be present or absent together, since one names the source to act
    // on and the other is what the view shows for it.
    EXPECT_EQ(view.view.target.has_value(), c.target.has_value()) << c.name;
    EXPECT_EQ(view.view.source_count, 3u);
  }
  auto in = live_round(LayoutKind::AutoGrid);
  in.front_source = 7;
  const auto view = build_published_view(in);
  EXPECT_EQ(view.view.target, "one");
  EXPECT_TRUE(view.view.target_blurred);
  EXPECT_TRUE(view.view.live);

  // The front source and the three sources are still set, so the empty view comes from the status
  // alone.
  in.status = Status::Draft;
  const auto draft = build_published_view(in);
  EXPECT_FALSE(draft.active);
  EXPECT_EQ(draft.view.source_count, 0u);
  EXPECT_FALSE(draft.view.target);
}

TEST(RemoteRound, TheNudgeComesAfterTwentySecondsOfCandidacy) {
  RoundInputs in = live_round(LayoutKind::AutoGrid);
  // The candidate needs these conditions together. Setting has_shared afterwards, with the rest
  // unchanged, is enough to end it.
  in.status = Status::Paused;
  in.in_call = true;
  in.live_nudge = true;
  ASSERT_TRUE(build_published_view(in).nudge_candidate);
  in.has_shared = true;
  EXPECT_FALSE(build_published_view(in).nudge_candidate) << "once shared, never again";

  // The timer is given the time in seconds, so the test needs no waiting. The first true call, at
  // 100.0, starts the count; 119.9 is 19.9 seconds in and too early, 120.0 is exactly 20 and
  // enough. The false at 120.2 drops the count, so 121.0 starts a new one that is due at 141.0.
  NudgeTimer timer;
  EXPECT_FALSE(timer.update(true, 100.0));
  EXPECT_FALSE(timer.update(true, 119.9));
  EXPECT_TRUE(timer.update(true, 120.0));
  EXPECT_FALSE(timer.update(false, 120.2)) << "off at once when a condition ends";
  EXPECT_FALSE(timer.update(true, 121.0)) << "the count starts again";
  EXPECT_TRUE(timer.update(true, 141.0));
}

// decide_remote_visibility also changes the state it is given: it sets shown and clears the user's
// choices. Each step therefore builds on the calls before it, and moving one changes what the
// later ones return.
TEST(RemoteVisibilityRule, UserChoicesLastAsLongAsTheyShould) {
  RemoteState state;
  state.view.active = true;
  // Studio leaves the front during a session: shown.
  EXPECT_EQ(decide_remote_visibility(state, false), RemoteVisibility::Automatic);
  EXPECT_TRUE(state.shown);
  // "Hide remote": hidden while Studio stays away.
  state.hidden_by_user = true;
  EXPECT_EQ(decide_remote_visibility(state, false), RemoteVisibility::HiddenByUser);
  // Studio comes back, then leaves again: the hide is over.
  EXPECT_EQ(decide_remote_visibility(state, true), RemoteVisibility::HiddenByUser);
  // The call with Studio in front still answered HiddenByUser. It takes that call and then this
  // one, with Studio away, for the hide to be over; without the first, the remote would stay
  // hidden.
  EXPECT_EQ(decide_remote_visibility(state, false), RemoteVisibility::Automatic);
  // The toggle shows it even with Studio in front.
  state.shown_by_user = true;
  EXPECT_EQ(decide_remote_visibility(state, true), RemoteVisibility::ShownByToggle);
  // The session ends: the choices are cleared, the remote hidden whatever the flags.
  state.view.active = false;
  state.hidden_by_user = true;
  // Both flags are set at this point, yet the missing session outranks them. Clearing them keeps
  // an old choice from carrying over into the next session.
  EXPECT_EQ(decide_remote_visibility(state, false), RemoteVisibility::NoSession);
  EXPECT_FALSE(state.shown_by_user);
  EXPECT_FALSE(state.hidden_by_user);
  // The setting off: never shown by itself.
  state.view.active = true;
  state.view.show_setting = false;
  EXPECT_EQ(decide_remote_visibility(state, false), RemoteVisibility::SettingOff);
  // The setting is checked before Studio's place, so this gives SettingOff and not StudioInFront.
  // The last call gives StudioInFront only because the toggle's flag was cleared when the session
  // ended.
  EXPECT_EQ(decide_remote_visibility(state, true), RemoteVisibility::SettingOff);
  state.view.show_setting = true;
  EXPECT_EQ(decide_remote_visibility(state, true), RemoteVisibility::StudioInFront);
}

TEST(RemoteVisibilityRule, StudiosFrontStateFromItsHoldsAndWindow) {
  using F = platform::StudioWindowFacts;
  struct Case {
    bool front_hold, minimizing_hold;
    std::optional<F> window;
    bool front_before;
    StudioFrontState expected;
  };
  const F front{false, true, true, false, false};
  // Another of the program's windows is active: the Presenter as it opens, an overlay.
  const F own{false, true, false, false, true};
  // A front hold beats a minimizing hold, and either beats the window's facts. Then the first fact
  // gives Minimized, a false second one Hidden and a true fourth one Covered, even while an own
  // window is active. Whether Studio was in front before matters only when own_active is set: the
  // two rows with that flag off both give NotFrontmost, while the two rows using own differ.
  const std::array<Case, 14> cases = {{
      {false, false, std::nullopt, true, StudioFrontState::Front},
      {true, true, F{true, false, false, false, false}, true, StudioFrontState::Front},
      {false, true, front, true, StudioFrontState::Minimized},
      {false, false, F{true, true, false, false, false}, true, StudioFrontState::Minimized},
      {false, false, F{false, false, false, false, false}, true, StudioFrontState::Hidden},
      {false, false, F{false, true, false, false, false}, true, StudioFrontState::NotFrontmost},
      {false, false, F{false, true, false, false, false}, false, StudioFrontState::NotFrontmost},
      {false, false, F{false, true, true, true, false}, true, StudioFrontState::Covered},
      {false, false, front, true, StudioFrontState::Front},
      {false, false, front, false, StudioFrontState::Front},
      // An own window neither takes Studio from the front nor brings it there.
      {false, false, own, true, StudioFrontState::Front},
      {false, false, own, false, StudioFrontState::NotFrontmost},
      {false, false, F{false, true, false, true, true}, true, StudioFrontState::Covered},
      {false, false, F{true, true, false, false, true}, true, StudioFrontState::Minimized},
  }};
  for (const auto& c : cases) {
    // The first row has no window facts, so the presence test must come before own_active is read.
    EXPECT_EQ(studio_front_state(c.front_hold, c.minimizing_hold, c.window, c.front_before), c.expected)
        << studio_front_state_name(c.expected) << " (own window active " << (c.window && c.window->own_active)
        << ", in front before " << c.front_before << ")";
  }
}

// One starting time is used for every check, so the result doesn't depend on how fast the test
// runs. The hold still counts at 1499 ms and is over at exactly kStudioHold; that same pending
// call empties until.
TEST(RemoteHolds, AHoldWhoseTimeHasComeIsClearedByItsReader) {
  Hold hold;
  const auto now = Clock::now();
  EXPECT_FALSE(hold.pending(now));
  hold.set(now + kStudioHold);
  EXPECT_TRUE(hold.pending(now + std::chrono::milliseconds(1499)));
  EXPECT_FALSE(hold.pending(now + kStudioHold));
  EXPECT_FALSE(hold.until.has_value());
}

}  // namespace
}  // namespace brelvano::app::remote
