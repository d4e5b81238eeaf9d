/*
 * Tests how layer and toolbar events reach the single installed handler. Outside a sync scope an
 * event is delivered at once; inside one it is queued, and the queue is emptied when the outermost
 * scope ends. The later tests cover sources of such events: a monitor for presses outside a layer,
 * and a press tracker that turns raw pointer and key input into events. The last one checks the
 * router that decides whether a pointer action goes to the layer, is forwarded to a panel or is
 * dropped. Handler, monitor and watch factory are shared by the whole process, so each test must
 * leave them empty.
 */
#include "brelvano/platform/window_tool_delivery.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brelvano/platform/global_mouse_monitor.hpp"
#include "brelvano/platform/input_layer_input.hpp"
#include "support/gtk_fixture.hpp"

namespace brelvano::platform {
namespace {

using testing::LogCapture;

LayerEvent visible(bool v) { return LayerEvent::shown(v); }

// Records "<window>:<event>" for each delivery.
struct Recorder {
  std::vector<std::string> seen;
  void install() {
    // The handler keeps a pointer to this recorder, so the recorder must live until the last event
    // of its test has been delivered.
    set_window_tool_handler([this](WindowId w, WindowToolEvent e) {
      seen.push_back(std::to_string(w.value) + ":" + debug_form(e));
    });
  }
};

class WindowToolDelivery : public ::testing::Test {
 protected:
  void TearDown() override {
    // The handler is dropped first because it may refer to locals of the test body, which have
    // ended by now. Removing the monitor may only park its watch, so the flush has to follow.
    set_window_tool_handler(nullptr);
    remove_global_mouse_monitor();
    flush_pending_monitor_removals();
    set_mouse_down_watch_factory(nullptr);
  }
};

TEST_F(WindowToolDelivery, NestedScopesHoldEventsBackUntilTheOuterEndsInEmissionOrder) {
  Recorder r;
  r.install();
  {
    PanelSyncScope outer;
    emit_layer_event(WindowId{1}, visible(true));
    {
      PanelSyncScope inner;
      emit_layer_event(WindowId{2}, visible(false));
    }
    EXPECT_TRUE(r.seen.empty()) << "the inner scope's end delivers nothing";
    // This event enters through a different function but joins the same queue as the layer events,
    // so it comes out third, in the order of emission.
    emit_window_tool_event(WindowId{3}, WindowToolEvent::of_toolbar(ToolbarAction::pick(ToolKind::Highlighter)));
  }
  EXPECT_EQ(r.seen, (std::vector<std::string>{"1:Layer(Visible(true))", "2:Layer(Visible(false))",
                                              "3:Toolbar(Pick(Highlighter))"}));
}

TEST_F(WindowToolDelivery, WhatTheHandlerEmitsDuringDeliveryComesFirstAndItsOwnSyncQueuesAgain) {
  std::vector<std::string> seen;
  set_window_tool_handler([&](WindowId w, WindowToolEvent e) {
    seen.push_back(std::to_string(w.value) + ":" + debug_form(e));
    // Delivery of window 1 is under way and window 2 is still queued. Event 10 is emitted outside
    // any new scope and goes out at once; 11 and 12 wait for the scope named again, which closes
    // before the handler returns. All three therefore precede 2. Only window 1 triggers this, so
    // the nesting ends there.
    if (w.value == 1) {
      emit_layer_event(WindowId{10}, LayerEvent::of_kind(LayerEvent::Kind::Hidden));
      PanelSyncScope again;
      emit_layer_event(WindowId{11}, LayerEvent::of_kind(LayerEvent::Kind::Destroyed));
      emit_layer_event(WindowId{12}, LayerEvent::of_kind(LayerEvent::Kind::OutsideClick));
    }
  });
  {
    PanelSyncScope scope;
    emit_layer_event(WindowId{1}, visible(true));
    emit_layer_event(WindowId{2}, visible(true));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1:Layer(Visible(true))", "10:Layer(Hidden)", "11:Layer(Destroyed)",
                                            "12:Layer(OutsideClick)", "2:Layer(Visible(true))"}));
}

TEST_F(WindowToolDelivery, WithoutAHandlerEachEventIsOneDebugLineAndAReplacedHandlerFinishesItsCall) {
  LogCapture log("brelvano_platform::input_layer");
  {
    PanelSyncScope scope;
    emit_layer_event(WindowId{4211}, visible(true));
  }
  // The first event took the queued route and this one the direct route; each must leave the same
  // kind of log line when no handler is set.
  emit_layer_event(WindowId{4211}, LayerEvent::of_kind(LayerEvent::Kind::Hidden));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"window tools: no handler for Layer(Visible(true))",
                                                   "window tools: no handler for Layer(Hidden)"}));

  std::vector<std::string> seen;
  set_window_tool_handler([&](WindowId, WindowToolEvent) {
    // The handler replaces itself while it runs and then still uses its captured list. The running
    // function must therefore stay alive until it returns; the replacement takes effect from the
    // next event.
    set_window_tool_handler([&](WindowId, WindowToolEvent) { seen.push_back("second"); });
    seen.push_back("first, still running");
  });
  emit_layer_event(WindowId{1}, visible(true));
  emit_layer_event(WindowId{1}, visible(true));
  EXPECT_EQ(seen, (std::vector<std::string>{"first, still running", "second"}));
}

// A watch the test fires by hand.
struct FakeWatch : MouseDownWatch {
  // The shared counter rises with each watch built and falls with each one destroyed, so it shows
  // how many exist at the moment. It must outlive the watches.
  explicit FakeWatch(std::function<void()> fire, int* alive) : fire(std::move(fire)), alive(alive) { ++*alive; }
  ~FakeWatch() override { --*alive; }
  std::function<void()> fire;
  int* alive;
};

TEST_F(WindowToolDelivery, TheMonitorRemovedInsideItsHandlerGoesAtTheNextFlush) {
  int alive = 0;
  std::function<void()> fire;
  set_mouse_down_watch_factory([&](std::function<void()> on_press) {
    // Keeps a copy of the press callback so that the test can play a mouse press later.
    fire = on_press;
    return std::make_unique<FakeWatch>(on_press, &alive);
  });
  std::vector<std::string> seen;
  set_window_tool_handler([&](WindowId w, WindowToolEvent e) {
    seen.push_back(std::to_string(w.value) + ":" + debug_form(e));
    // The owner is cleared at once, but the watch is only parked: this handler was reached through
    // the watch's own callback, and destroying the watch here would pull it away from under the
    // running call.
    remove_global_mouse_monitor();
    flush_pending_monitor_removals();  // still inside the handler: nothing goes yet
    EXPECT_EQ(alive, 1);
  });
  ASSERT_TRUE(install_global_mouse_monitor(WindowId{7}));
  EXPECT_EQ(global_mouse_monitor_owner(), WindowId{7});
  // The press is reported as an outside click to window 7, the layer the monitor was armed for.
  fire();
  EXPECT_EQ(seen, (std::vector<std::string>{"7:Layer(OutsideClick)"}));
  EXPECT_EQ(global_mouse_monitor_owner(), std::nullopt);
  EXPECT_EQ(pending_monitor_removal_count(), 1u);
  remove_global_mouse_monitor();  // the slot is empty already
  EXPECT_EQ(pending_monitor_removal_count(), 1u);
  flush_pending_monitor_removals();
  EXPECT_EQ(alive, 0);

  ASSERT_TRUE(install_global_mouse_monitor(WindowId{1}));
  // The watch for window 1 has to be gone by the time this call returns; left parked, it would
  // bring the live count to 2.
  ASSERT_TRUE(install_global_mouse_monitor(WindowId{2}));
  EXPECT_EQ(alive, 1) << "arming another layer moves the one monitor";
  EXPECT_EQ(global_mouse_monitor_owner(), WindowId{2});

  LogCapture log("brelvano_platform::input_layer");
  // An empty pointer from the factory means that no watch can be had. The install then returns
  // false and logs one line.
  set_mouse_down_watch_factory([](std::function<void()>) { return std::unique_ptr<MouseDownWatch>(); });
  EXPECT_FALSE(install_global_mouse_monitor(WindowId{3}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"window tools: global mouse monitor unavailable"}));
}

TEST_F(WindowToolDelivery, ThePressReportsOneSampleEventsAndACancelEndsItOnce) {
  Recorder r;
  r.install();
  LayerPress press(WindowId{5});
  // Input starts switched off, so neither this press nor the key is reported, and the press is not
  // remembered either: the release after enabling input finds nothing to end.
  press.down({1, 2, 0.5f}, PointerKind::Mouse);
  press.key(true);
  EXPECT_TRUE(r.seen.empty()) << "input off: nothing";
  press.set_input_enabled(true);
  press.up({1, 2, 0.5f});
  EXPECT_TRUE(r.seen.empty()) << "a release without a press sends nothing";
  press.down({1, 2, 0.9f}, PointerKind::Pen);
  press.hover({3, 3, 0.5f});  // no hover during a press
  press.drag({4, 5, 0.8f});
  // The first cancel ends the press and reports it; the second finds no press, returns false and
  // sends nothing.
  EXPECT_TRUE(press.cancel());
  EXPECT_FALSE(press.cancel());
  press.key(false);
  press.key(true);
  // The four are the press, the drag, the cancel and the Escape. The hover during the press, the
  // second cancel and key(false) add nothing.
  ASSERT_EQ(r.seen.size(), 4u);
  EXPECT_EQ(r.seen[0], "5:Layer(Input(Pointer(PointerEvent { samples: [PointerSample { x: 1.0, y: 2.0, "
                       "pressure: 0.9 }], phase: Down, kind: Pen })))");
  EXPECT_NE(r.seen[1].find("phase: Move, kind: Pen"), std::string::npos);
  // A cancel has no position of its own, so its sample is 0, 0 with pressure 0.5, but the pointer
  // kind is still that of the press.
  EXPECT_EQ(r.seen[2], "5:Layer(Input(Pointer(PointerEvent { samples: [PointerSample { x: 0.0, y: 0.0, "
                       "pressure: 0.5 }], phase: Cancel, kind: Pen })))");
  EXPECT_EQ(r.seen[3], "5:Layer(Input(Escape))");
}

TEST(ForwardRouter, APressInAnOverlapBelongsToThatPanelUntilItsRelease) {
  using Route = ForwardRouter::Route;
  ForwardRouter router;
  // Rectangles are x, y, width and height, and a target is an index into this list. The point (10,
  // 95) lies in rectangle 0, while (200, 50) lies in neither.
  router.set_rects({{0, 90, 448, 30}, {0, 0, 100, 20}}, 2);
  EXPECT_EQ(router.moved(10, 95).route, Route::Drop) << "no hover over the toolbar";
  EXPECT_EQ(router.moved(200, 50).route, Route::Layer);
  auto down = router.pressed(10, 95);
  EXPECT_EQ(down.route, Route::Forward);
  EXPECT_EQ(down.target, 0u);
  EXPECT_EQ(router.dragged().route, Route::Forward) << "drags follow the press off the rectangle";
  // The point is outside both rectangles, yet the move is dropped and not given to the layer,
  // because the forwarded press is still held.
  EXPECT_EQ(router.moved(300, 300).route, Route::Drop);
  router.set_rects({}, 0);  // replaced during the press
  // The press was being forwarded to a rectangle that no longer exists, so its release goes
  // nowhere. It still ends the press: the next one at the same point is judged afresh and goes to
  // the layer.
  EXPECT_EQ(router.released().route, Route::Drop);
  EXPECT_EQ(router.pressed(10, 95).route, Route::Layer);
  EXPECT_EQ(router.released().route, Route::Layer);
}

}  // namespace
}  // namespace brelvano::platform
