/*
 * Runs the session commands and the tool-state functions against one in-process session, then
 * checks the returned value or error, the state left behind and the events sent. Arrangement tests
 * write a session straight into the shared state with place, call commands through env, and read
 * the result back with session(), order() and publishes(). ToolStates tests work on the tool
 * record shared by the whole process, so each of them puts it back when it ends. Event counts run
 * on until clear_events, which is why tests clear them between setup and the call under test.
 */
#include <gtest/gtest.h>

#include "brelvano/core/layout.hpp"
#include "runtime/session/session_lifecycle.hpp"
#include "runtime/session/session_ops.hpp"
#include "support/log_capture.hpp"
#include "support/session_fixture.hpp"
#include <nlohmann/json.hpp>

namespace brelvano::app {
namespace {

using testing::LogCapture;

// What pause, resume and set_sharing answer on a draft. An idle session gets
// CommandError::no_session() instead, so the two cases stay distinguishable to the caller.
const CommandError kNotShared{ErrorCode::NoSession, "Nothing is shared yet: Go Live first"};

// A session put in place directly: sources 1..n on windows 100+i, in the given layout.
class Arrangement : public testing::SessionFixture {
 protected:
  // Writes the session without going through any command, so nothing is published and publishes()
  // counts only what the test does next. It has to return void, because ASSERT_TRUE leaves the
  // function with a plain return.
  void place(core::SessionStatus status, int sources, core::LayoutKind layout = core::LayoutKind::AutoGrid) {
    std::lock_guard lock(state->session->lock);
    auto& session = state->session->value;
    // Starting from a fresh session drops the focus, boost and order of an earlier call, which
    // lets the drop table call place once per row and find ids 1 to 4 each time.
    session = core::new_session(1280, 720);
    for (int i = 1; i <= sources; ++i) {
      ASSERT_TRUE(core::add_session_source(session, 100 + i, "App", "t", {}, std::nullopt));
    }
    session.status = status;
    session.layout = layout;
  }
  // Ids in their current arrangement, which is what drops and reorders change.
  std::vector<std::uint32_t> order() {
    std::vector<std::uint32_t> ids;
    for (const auto& s : session().sources) ids.push_back(s.id);
    return ids;
  }
  // Session events since the last clear_events, or since the start of the test.
  std::size_t publishes() { return recorded("session_state_changed").size(); }
};

// Goes through the commands twice: all ten on the fixture's idle session, then only the three
// sharing ones on a draft. No refusal in either round may publish, since the count at the end
// covers both.
TEST_F(Arrangement, EveryCommandRefusesAnIdleSessionAndTheSharingOnesADraft) {
  // The commands return different result types, so each is wrapped to give just its error. An
  // empty optional means the command was accepted, which fails the comparison with the expected
  // error.
  const std::vector<std::pair<const char*, std::function<std::optional<CommandError>()>>> calls = {
      {"reorder", [&] { auto r = reorder_sources(env, std::vector<std::uint32_t>{}); return r ? std::nullopt : std::optional(r.error()); }},
      {"drop", [&] { auto r = drop_source(env, 1, 2); return r ? std::nullopt : std::optional(r.error()); }},
      {"layout", [&] { auto r = set_layout(env, core::LayoutKind::Freeform); return r ? std::nullopt : std::optional(r.error()); }},
      {"focus", [&] { auto r = set_focus(env, std::nullopt); return r ? std::nullopt : std::optional(r.error()); }},
      {"boost", [&] { auto r = toggle_boost(env, std::nullopt); return r ? std::nullopt : std::optional(r.error()); }},
      {"focus_source", [&] { auto r = focus_source_core(env, std::nullopt, false); return r ? std::nullopt : std::optional(r.error()); }},
      {"freeform", [&] { auto r = set_freeform_rect_core(env, 1, {0, 0, 10, 10}); return r ? std::nullopt : std::optional(r.error()); }},
      {"pause", [&] { auto r = pause_sharing(env); return r ? std::nullopt : std::optional(r.error()); }},
      {"resume", [&] { auto r = resume_sharing(env); return r ? std::nullopt : std::optional(r.error()); }},
      {"set_sharing", [&] { auto r = set_sharing(env, true); return r ? std::nullopt : std::optional(r.error()); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), CommandError::no_session()) << name;
  place(core::SessionStatus::Draft, 2);
  // Taken after place, so the comparison below covers the refused commands alone.
  const auto before = session();
  for (const auto& [name, call] : calls) {
    // The names are const char pointers. Turning them into std::string compares the text, where a
    // bare == would compare addresses.
    const bool sharing = std::string(name) == "pause" || std::string(name) == "resume" || std::string(name) == "set_sharing";
    if (sharing) {
      EXPECT_EQ(call(), kNotShared) << name;
    }
  }
  EXPECT_EQ(session(), before);
  EXPECT_EQ(publishes(), 0u);
}

// Each row starts from the order 1, 2, 3, 4 and makes one drop. The layout, and whether the target
// is the main source, decide between a move, a promotion and a swap.
TEST_F(Arrangement, DropsFollowTheWorkedTable) {
  struct Case {
    core::LayoutKind layout;
    std::optional<std::uint32_t> focus;
    std::optional<std::uint32_t> active;
    std::uint32_t source, target;
    // Empty when the drop has no effect, in which case no event is expected either.
    std::optional<DropOutcome> outcome;
    std::vector<std::uint32_t> order;
    // In FollowActive rows this is also the active source expected afterwards.
    std::optional<std::uint32_t> focus_after;
  };
  using L = core::LayoutKind;
  // Move takes the source out and puts it at the target's position: 4 onto 2 gives 1, 4, 2, 3.
  // Swap exchanges just the two: 4 onto 2 gives 1, 4, 3, 2. Promote also exchanges the two, and
  // makes the dropped source the focus. In the FollowActive rows source 1 is the main one because
  // it is active, although focus says 2, and after the move focus has come to 1 as well. Dropping
  // 2 onto itself does nothing.
  const std::vector<Case> cases = {
      {L::FocusFilmstrip, 1, std::nullopt, 3, 4, DropOutcome::Move, {1, 2, 4, 3}, 1},
      {L::FocusFilmstrip, 1, std::nullopt, 4, 2, DropOutcome::Move, {1, 4, 2, 3}, 1},
      {L::FocusFilmstrip, 1, std::nullopt, 2, 1, DropOutcome::Promote, {2, 1, 3, 4}, 2},
      {L::AutoGrid, std::nullopt, std::nullopt, 4, 2, DropOutcome::Swap, {1, 4, 3, 2}, std::nullopt},
      {L::FollowActive, 2, 1, 3, 4, DropOutcome::Move, {1, 2, 4, 3}, 1},
      {L::FollowActive, 2, 1, 3, 1, DropOutcome::Promote, {3, 2, 1, 4}, 3},
      {L::AutoGrid, std::nullopt, std::nullopt, 2, 2, std::nullopt, {1, 2, 3, 4}, std::nullopt},
  };
  for (const auto& c : cases) {
    place(core::SessionStatus::Live, 4, c.layout);
    {
      // Set after place, which would wipe both values, and in a block of its own so the lock is
      // free again before the command runs.
      std::lock_guard lock(state->session->lock);
      state->session->value.focus = c.focus;
      state->session->value.activeSource = c.active;
    }
    // Both records are emptied for each row, so the counts below belong to one drop.
    clear_events();
    usage.clear();
    // The result has two layers: the outer one says whether the command was accepted, the inner
    // optional says what the drop did.
    auto outcome = drop_source(env, c.source, c.target);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, c.outcome);
    EXPECT_EQ(order(), c.order);
    EXPECT_EQ(session().focus, c.focus_after);
    EXPECT_EQ(publishes(), c.outcome ? 1u : 0u);
    // Only a promotion under FollowActive adds a usage entry. The promotion in the FocusFilmstrip
    // row adds none.
    const bool follow_promote = c.layout == L::FollowActive && c.outcome == DropOutcome::Promote;
    EXPECT_EQ(usage.size(), follow_promote ? 1u : 0u);
    if (c.layout == L::FollowActive) {
      EXPECT_EQ(session().activeSource, c.focus_after);
    }
  }
}

// While a source is boosted, a drop between known sources succeeds with an empty outcome. The ids
// are still checked, so the boost does not hide a wrong one.
TEST_F(Arrangement, ADropWhileBoostedChangesNothingButUnknownIdsStillFail) {
  place(core::SessionStatus::Live, 3);
  ASSERT_TRUE(toggle_boost(env, 2));
  clear_events();
  EXPECT_EQ(drop_source(env, 1, 3).value(), std::optional<DropOutcome>{});
  EXPECT_EQ(order(), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(publishes(), 0u);
  // Both ids are unknown here and the error names 8, so the source is checked before the target.
  EXPECT_EQ(drop_source(env, 8, 9).error(), (CommandError{ErrorCode::NotFound, "unknown source 8"}));
  EXPECT_EQ(drop_source(env, 1, 9).error(), (CommandError{ErrorCode::NotFound, "unknown source 9"}));
}

TEST_F(Arrangement, ReorderTakesOnlyAPermutationAndKeepsTheBoost) {
  place(core::SessionStatus::Live, 3);
  ASSERT_TRUE(toggle_boost(env, 2));
  // One list for each way to fail: too short, the right length with 1 twice and 3 absent, and the
  // right length with an id that does not exist. The second shows that comparing lengths is not
  // enough.
  for (const std::vector<std::uint32_t>& bad : {std::vector<std::uint32_t>{1, 2}, {1, 1, 2}, {1, 2, 7}}) {
    auto refused = reorder_sources(env, bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              CommandError::invalid_argument("reorder list must be a permutation of the current sources"));
    EXPECT_EQ(order(), (std::vector<std::uint32_t>{1, 2, 3}));
  }
  clear_events();
  ASSERT_TRUE(reorder_sources(env, std::vector<std::uint32_t>{3, 1, 2}));
  EXPECT_EQ(order(), (std::vector<std::uint32_t>{3, 1, 2}));
  // The boost is held by id and not by position: source 2 moved from the middle to the end and is
  // still the boosted one.
  EXPECT_EQ(session().boost, 2u);
  EXPECT_EQ(publishes(), 1u);
}

// One session carried through a chain of calls, so each step depends on the state left by the one
// before it.
TEST_F(Arrangement, FocusAndBoost) {
  place(core::SessionStatus::Live, 3, core::LayoutKind::AutoGrid);
  EXPECT_EQ(toggle_boost(env, 2).value(), std::optional<std::uint32_t>(2));
  // Unlike toggle_boost, focusing the source that is already boosted does not switch the boost
  // off.
  EXPECT_EQ(focus_source_core(env, 2, false).value(), std::optional<std::uint32_t>(2));  // stays boosted
  EXPECT_EQ(session().boost, 2u);
  EXPECT_EQ(toggle_boost(env, 2).value(), std::optional<std::uint32_t>{});  // ends it
  EXPECT_EQ(session().boost, std::nullopt);
  EXPECT_EQ(focus_source_core(env, 9, false).error(), (CommandError{ErrorCode::NotFound, "unknown source 9"}));
  // A grid can be without a focus, so clearing it here leaves it empty.
  ASSERT_TRUE(set_focus(env, std::nullopt));
  EXPECT_EQ(session().focus, std::nullopt);
  ASSERT_TRUE(set_layout(env, core::LayoutKind::FocusFilmstrip));
  // FocusFilmstrip needs a main source. With no focus set, the switch picks the first source.
  EXPECT_EQ(session().focus, 1u);
  ASSERT_TRUE(set_focus(env, 3));
  EXPECT_EQ(session().focus, 3u);
  ASSERT_TRUE(set_focus(env, std::nullopt));
  // Clearing the focus in this layout falls back to the first source, here from 3 to 1, and does
  // not leave it empty.
  EXPECT_EQ(session().focus, 1u);
}

// Turning sharing on for a session that is already live still marks it as shared and publishes
// once, but it logs no change. Only the pause and the resume that follow are real transitions.
TEST_F(Arrangement, SharingOnAndOff) {
  LogCapture logs("debug");
  place(core::SessionStatus::Live, 1);
  ASSERT_TRUE(set_sharing(env, true));
  // Checked before the pause, because the later resume does log this text.
  EXPECT_TRUE(logs.matching("sharing on").empty());
  EXPECT_TRUE(session().hasShared);
  EXPECT_EQ(publishes(), 1u);
  ASSERT_TRUE(pause_sharing(env));
  EXPECT_EQ(status(), core::SessionStatus::Paused);
  ASSERT_TRUE(resume_sharing(env));
  EXPECT_EQ(status(), core::SessionStatus::Live);
  EXPECT_EQ(logs.matching("sharing off").size(), 1u);
  EXPECT_EQ(logs.matching("sharing on").size(), 1u);
  // One such line in all, although both set_sharing and resume_sharing ran.
  EXPECT_EQ(logs.matching("set_sharing(true) command").size(), 1u);
  EXPECT_EQ(logs.matching("pause command").size(), 1u);
}

// Checks the order of the refusals first, then how an accepted rect is cut to the 1280 by 720
// canvas and stored relative to the layout area.
TEST_F(Arrangement, FreeformRectsCheckInOrderAndAreCutAtTheCanvas) {
  place(core::SessionStatus::Live, 2);
  const float inf = std::numeric_limits<float>::infinity();
  // Source 9 does not exist either, so getting the rect error shows that the finite check comes
  // first.
  EXPECT_EQ(set_freeform_rect_core(env, 9, {inf, 0, 1, 1}).error(), CommandError::invalid_argument("rect must be finite"));
  EXPECT_EQ(set_freeform_rect_core(env, 9, {0, 0, 10, 10}).error(), (CommandError{ErrorCode::NotFound, "unknown source 9"}));
  // The rect runs from -100 to 640 across and from -100 to 360 down. Cut at the canvas edge it
  // starts at 0, 0 and is 640 wide, not 740.
  ASSERT_TRUE(set_freeform_rect_core(env, 1, {-100, -100, 740, 460}));
  const auto cells = session().freeform;
  ASSERT_EQ(cells.size(), 1u);
  const auto frame = core::layout_frame(1280, 720, core::layout_settings(core::Settings{}));
  // Stored positions are fractions of the frame area, not canvas pixels: the cut left edge 0
  // becomes (0 - area.x) / area.w.
  EXPECT_NEAR(cells[0].rect.x, (0 - frame.area.x) / frame.area.w, 1e-4);
  EXPECT_NEAR(cells[0].rect.w, 640.0f / frame.area.w, 1e-4);
  ASSERT_TRUE(set_freeform_rect_core(env, 2, {100, 100, -50, 10}));
  // A negative width is accepted and stored as the smallest extent. The cell of source 2 was added
  // last, hence back().
  EXPECT_FLOAT_EQ(session().freeform.back().rect.w, core::kMinFreeformExtent);
}

// ---- the tool state ----

class ToolStates : public testing::SessionFixture {
 protected:
  // The tool record and the armed window belong to the process, not to the fixture, so without
  // this reset the next test would start with this one's tool. The inner block gives the lock back
  // before the base class tears down.
  void TearDown() override {
    auto& tools = window_tools_shared();
    {
      std::lock_guard lock(tools.lock);
      tools.tool = ToolState{};
      tools.armed.reset();
    }
    SessionFixture::TearDown();
  }
};

// Reading the tool state is lenient: missing members take their defaults, unknown ones are
// ignored, and an array is read by position. Reading the ink tool state is strict and needs all
// four fields.
TEST_F(ToolStates, TheRecordsReadAndWrite) {
  EXPECT_EQ(tool_state_json(ToolState{}), R"({"tool":"move","color":"red","fading":true,"blurStyle":"blur"})");
  struct Case {
    const char* json;
    // Empty means the text must be refused.
    std::optional<ToolState> read;
  };
  // The arrow row shows that a kind may also be written as an object with a null value. The
  // refused rows are an array with a fifth element, an unknown tool and a bare null.
  const std::vector<Case> cases = {
      {"{}", ToolState{}},
      {R"({"tool":"laser"})", ToolState{ToolKind::Laser}},
      {R"(["pen","blue"])", ToolState{ToolKind::Pen, core::InkColor::Blue}},
      {R"({"tool":{"arrow":null},"blurStyle":"solidFill","x":1})",
       ToolState{ToolKind::Arrow, core::InkColor::Red, true, core::BlurStyle::SolidFill}},
      {R"(["pen","blue",true,"blur","extra"])", std::nullopt},
      {R"({"tool":"eraser"})", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = read_tool_state(nlohmann::json::parse(c.json));
    EXPECT_EQ(read.has_value(), c.read.has_value()) << c.json;
    // Both are tested before the dereference, since a mismatch was only reported by the EXPECT
    // above and the loop goes on.
    if (read && c.read) {
      EXPECT_EQ(*read, *c.read) << c.json;
    }
  }
  auto missing = read_ink_tool_state(nlohmann::json::parse(R"({"tool":"pen","color":"red","fading":true})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `width`");
  // Array form goes by position: tool, color, width, fading. The C++ struct starts with width, so
  // the two orders must not be mixed up.
  auto ink = read_ink_tool_state(nlohmann::json::parse(R"(["highlighter","green",-6,false])"));
  ASSERT_TRUE(ink);
  EXPECT_EQ(ink->width, -6.0f);  // stored as given
  EXPECT_FALSE(read_ink_tool_state(nlohmann::json::parse(R"(["pen","red",4])")));
}

// Blur is not an ink tool, so the session's ink tool stays Pen, while color and fading are still
// taken over from the new tool state.
TEST_F(ToolStates, ABlurToolKeepsTheSessionsInkToolAndPublishesAfterTheToolEvent) {
  ASSERT_TRUE(start_session_core(env, std::vector<capture::WindowId>{7}, {}, false, std::nullopt));
  clear_events();
  store_tool_state(env, ToolState{ToolKind::Blur, core::InkColor::Yellow, false, core::BlurStyle::Blur});
  const auto ink = session().inkTool;
  EXPECT_EQ(ink.tool, core::InkTool::Pen);
  EXPECT_EQ(ink.color, core::InkColor::Yellow);
  EXPECT_FALSE(ink.fading);
  const auto sent = recorded("");
  ASSERT_EQ(sent.size(), 2u);
  // The order matters as well as the count: the tool event goes out first, then the session event.
  EXPECT_EQ(sent[0].first, "tool_state_changed");
  EXPECT_EQ(sent[1].first, "session_state_changed");
}

// Choosing Pen leaves the armed window alone. Choosing Move clears it and sends exactly one Armed
// message.
TEST_F(ToolStates, OnlyMoveDisarmsTheArmedWindow) {
  // The slot is filled once per process and outlives the test: the sink is shared.
  struct Sink {
    std::mutex m;
    std::vector<WindowToolsMessage> messages;
  };
  auto sink = std::make_shared<Sink>();
  install_window_tools_sender([sink](WindowToolsMessage message) {
    std::lock_guard lock(sink->m);
    sink->messages.push_back(std::move(message));
    return true;
  });
  auto& tools = window_tools_shared();
  {
    std::lock_guard lock(tools.lock);
    // Written directly, without a message, so the one Armed message counted at the end comes from
    // the switch to Move.
    tools.armed = 42;
  }
  store_tool_state(env, ToolState{ToolKind::Pen});
  {
    std::lock_guard lock(tools.lock);
    EXPECT_EQ(tools.armed, 42u);
  }
  store_tool_state(env, ToolState{ToolKind::Move});
  {
    std::lock_guard lock(tools.lock);
    EXPECT_EQ(tools.armed, std::nullopt);
  }
  std::lock_guard lock(sink->m);
  // Other kinds of message may reach the sink too, so only the Armed ones are counted.
  const auto armed = std::count_if(sink->messages.begin(), sink->messages.end(),
                                   [](const auto& msg) { return msg.kind == WindowToolsMessage::Kind::Armed; });
  EXPECT_EQ(armed, 1);
  EXPECT_EQ(recorded("session_state_changed").size(), 0u);  // idle: the tool event only
}

// With no session running, the ink tool set here is kept in the idle state and copied into the
// tool state. Only the tool event is sent.
TEST_F(ToolStates, SetInkToolWhileIdleChangesTheIdleInkToolAndTheToolState) {
  store_tool_state(env, ToolState{ToolKind::Move, core::InkColor::Red, true, core::BlurStyle::SolidFill});
  clear_events();
  apply_ink_tool(env, core::InkToolState{6.0f, core::InkColor::Green, core::InkTool::Highlighter, false});
  EXPECT_EQ(session().inkTool, (core::InkToolState{6.0f, core::InkColor::Green, core::InkTool::Highlighter, false}));
  // An ink tool record has no blur style, so SolidFill must survive from the tool state stored
  // before.
  EXPECT_EQ(current_tool_state(),
            (ToolState{ToolKind::Highlighter, core::InkColor::Green, false, core::BlurStyle::SolidFill}));
  EXPECT_EQ(recorded("tool_state_changed").size(), 1u);
  EXPECT_EQ(recorded("session_state_changed").size(), 0u);
}

}  // namespace
}  // namespace brelvano::app
