/*
 * Feeds pointer, resize and arm messages straight into handle_window_tools_message on the test
 * thread, then reads the strokes and blur regions they left in the session. The fixture keeps one
 * live session with one source, offers a tool window for it, sizes it to 200 by 100 and arms it,
 * so a test starts with a layer ready to draw. The tool choice and the offered windows live in
 * shared state behind a lock, and the session has its own lock. The helpers hold a lock for one
 * access and let go before the next message is sent.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brelvano/app/app_state.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "runtime/session/tool_state.hpp"
#include "runtime/window_tools/window_tools_runtime.hpp"

namespace brelvano::app::window_tools {
namespace {

using namespace std::chrono_literals;
using platform::PointerKind;
using platform::PointerPhase;

class WindowToolsInput : public ::testing::Test {
 protected:
  void SetUp() override {
    start = Clock::now();
    // Ten seconds after the start given to AppState. env.now reads this member on each call, so a
    // test moves time by writing to it.
    clock = start + 10s;
    auto session = core::new_session(1280, 720);
    session.status = core::SessionStatus::Live;
    source = *core::add_session_source(session, 0x400001, "XTerm", "xterm", {}, std::nullopt);
    state = std::make_shared<AppState>(std::make_shared<capture::TestPatternBackend>(),
                                       capture::list_test_pattern_windows(), "/nonexistent",
                                       std::make_shared<SettingsCell>(core::Settings{}), std::move(session), start);
    env.state = state;
    env.now = [this] { return clock; };
    env.publish_session = [this] { ++publishes; };
    env.toast = [this](Toast t) { toasts.push_back(t.message); };
    offer(kKey, source);
    set_tool(ToolKind::Pen);
    send(WindowToolsMessage::resized(kKey, {{200, 100}, 1.0f}));
    send(WindowToolsMessage(WindowToolsMessage::Kind::Armed, kKey));
  }
  void TearDown() override {
    auto& shared = window_tools_shared();
    const std::lock_guard lock(shared.lock);
    // This state is shared beyond the fixture, so windows, arming or a tool left here would leak
    // into the next test.
    shared.tool_windows.clear();
    shared.armed.reset();
    shared.tool = ToolState{};
  }
  void offer(std::uint64_t key, std::uint32_t id) {
    auto& shared = window_tools_shared();
    const std::lock_guard lock(shared.lock);
    shared.tool_windows.push_back({key, id, true});
  }
  void set_tool(ToolKind tool) {
    auto& shared = window_tools_shared();
    const std::lock_guard lock(shared.lock);
    shared.tool.tool = tool;
  }
  void send(WindowToolsMessage message) { handle_window_tools_message(runtime, env, std::move(message)); }
  void pointer(PointerPhase phase, float x, float y, std::uint64_t key = kKey, float pressure = 0.5f) {
    send(WindowToolsMessage::input(
        key, platform::LayerInput{platform::LayerInput::Kind::Pointer,
                                  platform::PointerEvent{{{x, y, pressure}}, phase, PointerKind::Mouse},
                                  {}}));
  }
  // The end phase repeats the last position, so a finished Pen drag has three samples, the last
  // two at one place.
  void drag(float x0, float y0, float x1, float y1, PointerPhase end = PointerPhase::Up) {
    pointer(PointerPhase::Down, x0, y0);
    pointer(PointerPhase::Move, x1, y1);
    pointer(end, x1, y1);
  }
  std::vector<core::InkStroke> strokes() {
    // Returns a copy, so the caller's checks run after the lock is released.
    const std::lock_guard lock(state->session->lock);
    return state->session->value.ink.strokes;
  }
  std::vector<core::BlurRegion> regions() {
    const std::lock_guard lock(state->session->lock);
    return core::find_session_source(state->session->value, source)->blurRegions;
  }

  static constexpr std::uint64_t kKey = 7;
  Clock::time_point start, clock;
  std::shared_ptr<AppState> state;
  std::uint32_t source = 0;
  WindowToolsEnv env;
  WindowToolsRuntime runtime;
  int publishes = 0;
  std::vector<std::string> toasts;
};

TEST_F(WindowToolsInput, OnlyTheArmedOfferedLayerWithAGeometryTakesInput) {
  // Window 8 has the same source and a geometry of its own, so not being armed is all that keeps
  // it from drawing.
  offer(8, source);
  send(WindowToolsMessage::resized(8, {{200, 100}, 1.0f}));
  pointer(PointerPhase::Down, 10, 10, 8);  // not the armed window
  pointer(PointerPhase::Down, 10, 10, 9);  // not offered, no record
  EXPECT_TRUE(strokes().empty());
  EXPECT_FALSE(runtime.layers[8].pointer) << "not even the pointer moves";
  // Now 9 is armed and offered but was never resized, which isolates the missing geometry.
  send(WindowToolsMessage(WindowToolsMessage::Kind::Armed, std::uint64_t{9}));
  offer(9, source);
  pointer(PointerPhase::Down, 10, 10, 9);
  EXPECT_TRUE(strokes().empty()) << "a record without geometry takes nothing";
}

TEST_F(WindowToolsInput, APenDragBecomesAnEndedStrokeOfTheWindowsSourceInLayerFractions) {
  pointer(PointerPhase::Down, std::numeric_limits<float>::quiet_NaN(), 50);
  // The stroke counts time from its first sample, so this step is the t of 0.1 checked on the
  // second point.
  clock += 100ms;
  // 100 / 200 and 50 / 100 give the fraction 0.5 twice. Infinite pressure is stored as 1, as is
  // the 1.7 below.
  pointer(PointerPhase::Move, 100, 50, kKey, std::numeric_limits<float>::infinity());
  pointer(PointerPhase::Up, 200, 100, kKey, 1.7f);
  const auto all = strokes();
  ASSERT_EQ(all.size(), 1u);
  const auto& stroke = all[0];
  EXPECT_EQ(stroke.scope, core::InkScope::of_source(source));
  EXPECT_TRUE(stroke.endedAt);
  ASSERT_EQ(stroke.points.size(), 3u);
  EXPECT_EQ(stroke.points[0].x, 0.0f) << "a NaN first sample is stored as 0";
  EXPECT_EQ(stroke.points[0].y, 0.5f);
  EXPECT_EQ(stroke.points[1].x, 0.5f);
  EXPECT_EQ(stroke.points[1].pressure, 1.0f);
  EXPECT_EQ(stroke.points[2].x, 1.0f);
  EXPECT_EQ(stroke.points[2].pressure, 1.0f);
  EXPECT_NEAR(stroke.points[1].t, 0.1f, 1e-4);
  EXPECT_FALSE(runtime.layers[kKey].stroke);
}

TEST_F(WindowToolsInput, AnIdleSessionOrTheMoveToolDrawsNothing) {
  set_tool(ToolKind::Move);
  drag(10, 10, 50, 50);
  EXPECT_TRUE(strokes().empty());
  // The pointer is still followed under the Move tool, though no stroke comes of it.
  EXPECT_EQ(runtime.layers[kKey].pointer, (LayerRecord::Point{50, 50}));
  set_tool(ToolKind::Pen);
  {
    const std::lock_guard lock(state->session->lock);
    state->session->value.status = core::SessionStatus::Idle;
  }
  drag(10, 10, 50, 50);
  EXPECT_TRUE(strokes().empty());
}

TEST_F(WindowToolsInput, BlurDragsAddRegionsEitherWayRoundAndTheSeventeenthIsAToast) {
  set_tool(ToolKind::Blur);
  drag(10, 10, 110, 60, PointerPhase::Cancel);
  // 0.1 / 200 is 0.0005 of the width, so the drag is dropped despite its height of 0.5.
  drag(10, 10, 10.1f, 60);  // narrower than 0.002
  EXPECT_TRUE(regions().empty());
  EXPECT_EQ(publishes, 0);
  drag(110, 60, 10, 10);
  ASSERT_EQ(regions().size(), 1u);
  // The drag ran from bottom right to top left, yet the rectangle starts at the smaller corner: 10
  // / 200 = 0.05 and 10 / 100 = 0.1, with size 100 / 200 and 50 / 100.
  EXPECT_EQ(regions()[0].rectNormalized, (core::Rect{0.05f, 0.1f, 0.5f, 0.5f}));
  EXPECT_EQ(publishes, 1);
  // Fifteen more join the first to reach the limit of 16. They lie on top of each other, so
  // overlap is no reason to refuse a region.
  for (int i = 1; i < 16; ++i) drag(150, 70, 190, 95);
  EXPECT_EQ(regions().size(), 16u);
  EXPECT_EQ(publishes, 16);
  drag(150, 70, 190, 95);
  EXPECT_EQ(regions().size(), 16u);
  EXPECT_EQ(publishes, 16);
  EXPECT_EQ(toasts, (std::vector<std::string>{"a source can have at most 16 blur regions"}));
}

TEST_F(WindowToolsInput, APressOnADeleteButtonRemovesTheNewestRegionThereAndDrawsNothing) {
  set_tool(ToolKind::Blur);
  drag(0, 0, 100, 50);  // right 100, top 0: button x 78..96, y 4..22
  // Same right and top edge as the first region, so both delete buttons cover the same spot and
  // the press has to choose.
  drag(0, 0, 100, 60);
  const auto newest = regions()[1].id;
  set_tool(ToolKind::Pen);
  const int before = publishes;
  pointer(PointerPhase::Down, 96, 22);  // the button's corner counts
  pointer(PointerPhase::Move, 150, 80);
  pointer(PointerPhase::Up, 150, 80);
  ASSERT_EQ(regions().size(), 1u);
  EXPECT_NE(regions()[0].id, newest);
  EXPECT_EQ(publishes, before + 1);
  EXPECT_TRUE(strokes().empty()) << "the rest of the press draws nothing";
}

}  // namespace
}  // namespace brelvano::app::window_tools
