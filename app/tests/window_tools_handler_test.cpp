/*
 * Feeds toolbar and layer events to the window tools handler and checks what it does, in what
 * order, and what it leaves in the shared tool state. The handler reaches the outside through four
 * callbacks, and each of them appends a line of text to one list, so a single comparison covers
 * both the steps and their order. A test first sets the shared tool and the armed panel, then
 * sends an event with the key of the panel it comes from, and then reads the steps and the shared
 * state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/session/tool_state.hpp"
#include "runtime/window_tools/window_tools_handler.hpp"
#include "support/log_capture.hpp"

namespace brelvano::app::window_tools {
namespace {

using platform::ToolbarAction;
using platform::WindowToolEvent;

std::string armed_text(std::optional<std::uint64_t> armed) { return armed ? std::to_string(*armed) : "none"; }

// Records every step of the handler in order.
class WindowToolsHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    env.notify = [this](WindowToolsMessage m) {
      if (m.kind == WindowToolsMessage::Kind::Armed) steps.push_back("armed " + armed_text(m.armed));
      if (m.kind == WindowToolsMessage::Kind::Destroyed) steps.push_back("layer destroyed " + std::to_string(m.key));
      if (m.kind == WindowToolsMessage::Kind::Input) steps.push_back("input " + std::to_string(m.key));
      // Only whether a window came with the message is recorded, since its value does not matter
      // to these tests.
      if (m.kind == WindowToolsMessage::Kind::Created) {
        steps.push_back("created " + std::to_string(m.key) + (m.layer_window ? " with window" : " without window"));
      }
    };
    // The tool state passed along is not recorded; tests read it from the shared state instead.
    env.sync_panels = [this](std::optional<std::uint64_t> armed, const ToolState&) {
      steps.push_back("sync " + armed_text(armed));
    };
    env.wake_follower = [this] { steps.push_back("wake"); };
    env.run_job = [this](WindowToolsJob job) {
      // Indexed by the number of the job's kind, so the names must stand in the order of that
      // enum, and a new kind needs its name here or the index runs past the end.
      const char* names[] = {"undo", "clear", "emit tool state", "no compositor notice"};
      steps.push_back(std::string("job ") + names[static_cast<int>(job.kind)]);
    };
  }
  // The shared state outlives the fixture, so it is put back to the default tool with nothing
  // armed before another test begins.
  void TearDown() override { set({}, std::nullopt); }
  void set(ToolState tool, std::optional<std::uint64_t> armed) {
    auto& shared = window_tools_shared();
    const std::lock_guard lock(shared.lock);
    shared.tool = tool;
    shared.armed = armed;
  }
  // Copies both values under one lock, so that the tool and the armed key belong to the same
  // moment.
  std::pair<ToolState, std::optional<std::uint64_t>> shared_now() {
    auto& shared = window_tools_shared();
    const std::lock_guard lock(shared.lock);
    return {shared.tool, shared.armed};
  }
  void toolbar(std::uint64_t key, ToolbarAction action) {
    on_window_tools_event(env, key, WindowToolEvent::of_toolbar(action));
  }
  void layer(std::uint64_t key, platform::LayerEvent event) {
    on_window_tools_event(env, key, WindowToolEvent::of_layer(std::move(event)));
  }

  WindowToolsHandlerEnv env;
  std::vector<std::string> steps;
};

TEST_F(WindowToolsHandler, ToolbarRowsChangeToolAndArmingInTheirOrder) {
  struct Row {
    ToolState before;
    std::optional<std::uint64_t> armed_before;
    ToolbarAction action;
    ToolKind tool;
    core::InkColor color;
    // Every row is sent from panel 12. Picking a colour or a drawing tool arms that panel and
    // picking Move disarms it, but the fading toggle leaves panel 9 armed although the click came
    // from 12.
    std::optional<std::uint64_t> armed;
  };
  using core::InkColor;
  // A colour needs a tool that draws with it: Arrow is kept, while Move and Laser turn into Pen.
  const std::vector<Row> rows = {
      {{ToolKind::Move}, std::nullopt, ToolbarAction::of_color(InkColor::Blue), ToolKind::Pen, InkColor::Blue, 12},
      {{ToolKind::Arrow}, std::nullopt, ToolbarAction::of_color(InkColor::Green), ToolKind::Arrow, InkColor::Green, 12},
      {{ToolKind::Laser}, std::nullopt, ToolbarAction::of_color(InkColor::Red), ToolKind::Pen, InkColor::Red, 12},
      {{ToolKind::Pen}, 12, ToolbarAction::pick(ToolKind::Move), ToolKind::Move, InkColor::Red, std::nullopt},
      {{ToolKind::Move}, std::nullopt, ToolbarAction::pick(ToolKind::Blur), ToolKind::Blur, InkColor::Red, 12},
      {{ToolKind::Pen}, 9, ToolbarAction::of_kind(ToolbarAction::Kind::ToggleFading), ToolKind::Pen, InkColor::Red, 9},
  };
  for (const auto& row : rows) {
    set(row.before, row.armed_before);
    // Drops the steps of the row before, since the list is compared as a whole.
    steps.clear();
    toolbar(12, row.action);
    const auto [tool, armed] = shared_now();
    EXPECT_EQ(tool.tool, row.tool) << platform::debug_form(row.action);
    EXPECT_EQ(tool.color, row.color) << platform::debug_form(row.action);
    EXPECT_EQ(armed, row.armed) << platform::debug_form(row.action);
    // The armed message goes out even when the key is the same as before, as in the fading row,
    // where it says 9 again. Disarming through Move does not wake the follower, unlike the loss of
    // a layer in the next test.
    EXPECT_EQ(steps, (std::vector<std::string>{"sync " + armed_text(row.armed), "armed " + armed_text(row.armed),
                                               "job emit tool state"}))
        << platform::debug_form(row.action);
  }
  set({ToolKind::Pen}, 12);
  toolbar(12, ToolbarAction::of_kind(ToolbarAction::Kind::ToggleBlurStyle));
  EXPECT_EQ(shared_now().first.blurStyle, core::BlurStyle::SolidFill);
  // The state set above is a fresh one, so the fading toggle of the last row is gone; this shows
  // that changing the blur style leaves fading alone.
  EXPECT_TRUE(shared_now().first.fading);
  steps.clear();
  toolbar(12, ToolbarAction::of_kind(ToolbarAction::Kind::Undo));
  toolbar(12, ToolbarAction::of_kind(ToolbarAction::Kind::Clear));
  // Undo and clear change neither tool nor arming, so they queue their job without a sync or an
  // armed message.
  EXPECT_EQ(steps, (std::vector<std::string>{"job undo", "job clear"}));
}

TEST_F(WindowToolsHandler, DisarmingOnlyTheArmedPanelLogsSyncsSendsAndWakes) {
  // Must exist before the events are sent, to catch what they log.
  testing::LogCapture log;
  set({ToolKind::Pen}, 12);
  layer(7, [] {
    platform::LayerInput escape;
    escape.kind = platform::LayerInput::Kind::Escape;
    return platform::LayerEvent::of_input(escape);
  }());
  EXPECT_TRUE(steps.empty()) << "Escape on a panel that is not armed does nothing";
  // The armed panel is gone, so the handler first disarms it, with sync, message and wake, and
  // only then reports the layer as destroyed.
  layer(12, platform::LayerEvent::of_kind(platform::LayerEvent::Kind::Destroyed));
  EXPECT_EQ(steps, (std::vector<std::string>{"sync none", "armed none", "wake", "layer destroyed 12"}));
  EXPECT_EQ(shared_now().second, std::nullopt);
  // Exactly one line may match, so the Escape on panel 7 must not have logged a disarming either.
  EXPECT_EQ(log.matching("disarmed"), (std::vector<std::string>{"window tools: disarmed (Gone { key: 12 })"}));
}

TEST_F(WindowToolsHandler, ArmingALayerWithoutSurfaceTellsOncePerRun) {
  testing::LogCapture log;
  // Layer 12 has no surface and layer 13 has one. Both are announced before any tool is picked, so
  // the handler knows which is which by the time it arms them.
  layer(12, platform::LayerEvent::created(platform::LayerInfo{}));
  layer(13, platform::LayerEvent::created(platform::LayerInfo{platform::LayerSurface{0x40}, {}, {}}));
  toolbar(13, ToolbarAction::pick(ToolKind::Pen));
  toolbar(12, ToolbarAction::pick(ToolKind::Pen));
  toolbar(12, ToolbarAction::pick(ToolKind::Arrow));
  // Arming 13 gives no notice because it has a surface. The first pick on 12 gives it, and the
  // second pick on 12 stays quiet though the surface is still absent, which makes one in all.
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "job no compositor notice"), 1);
  EXPECT_EQ(steps[0], "created 12 without window");
  EXPECT_EQ(steps[1], "created 13 with window");
  const auto lines = log.messages();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "window tools: no compositing manager; desktop ink shows only in Brelvano Presenter"),
            1);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "window tools: toolbar Pick(Pen) on 13"), lines.end());
}

}  // namespace
}  // namespace brelvano::app::window_tools
