/*
 * Drives the drawing of tool window layers with fake surfaces and checks when, how often and with
 * what scene each is rendered. Most tests send messages to change the layer records, call
 * finish_wake for one draw pass, then let run_deadlines jump a hand-set clock from deadline to
 * deadline, so seconds of fading pass at once. Two tests run window_tools_loop itself on a channel
 * with the real clock, one of them on a second thread. A shared log takes both the freeing of
 * surfaces and the release of windows, so their order can be compared. The last test calls
 * frame_fingerprint directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "brelvano/app/app_state.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "runtime/session/tool_state.hpp"
#include "runtime/window_tools/window_tools_runtime.hpp"

namespace brelvano::app::window_tools {
namespace {

using namespace std::chrono_literals;
// About 60 frames a second. Tests compare render gaps with it exactly, which works because the
// clock is set to the deadline itself.
constexpr auto kFrame = std::chrono::nanoseconds(16'667'000);

// Held by shared_ptr because the fixture destroys its members in reverse order: events goes before
// runtime, whose remaining layers still write to the log as they are freed.
struct Events {
  std::vector<std::string> log;
};

// A layer surface that presents (or fails) as scripted, and says when it is freed.
class FakeLayer final : public LayerDrawing {
 public:
  // The clock is borrowed and read at each render, so it must outlive the layer. The fixture
  // declares it before runtime for that.
  FakeLayer(std::uint64_t key, std::shared_ptr<Events> events, const Clock::time_point* clock)
      : key_(key), events_(std::move(events)), clock_(clock) {}
  ~FakeLayer() override { events_->log.push_back("freed " + std::to_string(key_)); }
  compositor::Result<bool> render(const compositor::ToolLayerScene& scene) override {
    // Noted before the outcome is chosen, so failed tries count in renders too.
    renders.push_back(*clock_);
    last = scene;
    if (fail_with) return std::unexpected(*fail_with);
    // False stands for having no drawable, which is retried later. An error takes the other path
    // and is not retried.
    return present;
  }
  void resize(std::uint32_t w, std::uint32_t h) override { sizes.emplace_back(w, h); }
  void park() override { ++parks; }

  bool present = true;
  std::optional<compositor::CompositorError> fail_with;
  std::vector<Clock::time_point> renders;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  compositor::ToolLayerScene last;
  int parks = 0;

 private:
  std::uint64_t key_;
  std::shared_ptr<Events> events_;
  const Clock::time_point* clock_;
};

class WindowToolsLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    start = Clock::now();
    clock = start + 10s;
    core::Settings settings;
    auto session = core::new_session(1280, 720);
    session.status = core::SessionStatus::Live;
    source = *core::add_session_source(session, 0x400001, "XTerm", "xterm", {}, std::nullopt);
    state = std::make_shared<AppState>(std::make_shared<capture::TestPatternBackend>(),
                                       capture::list_test_pattern_windows(), "/nonexistent",
                                       std::make_shared<SettingsCell>(std::move(settings)), std::move(session), start);
    env.state = state;
    env.now = [this] { return clock; };
    // Stands in for real surface creation and notes the arguments. The raw pointer kept in layers
    // is good only until the runtime frees that layer, so tests must not use it after a destroyed
    // message.
    env.make_layer = [this](std::uint64_t key, unsigned long window, std::uint32_t w, std::uint32_t h) {
      made.push_back({key, window, w, h});
      auto layer = std::make_unique<FakeLayer>(key, events, &clock);
      layers[key] = layer.get();
      // Copied once, at creation: a test that wants failing presents must set the fixture's flag
      // before show_layer.
      layer->present = present;
      return std::unique_ptr<LayerDrawing>(std::move(layer));
    };
    env.flush = [this] { ++flushes; };
    // Writes to the same log as the FakeLayer destructor, which makes "freed" before "released"
    // checkable.
    env.layer_released = [this](std::uint64_t key) { events->log.push_back("released " + std::to_string(key)); };
    offer(kKey, source);
  }
  void TearDown() override {
    auto& shared = window_tools_shared();
    const std::lock_guard lock(shared.lock);
    shared.tool_windows.clear();
    shared.armed.reset();
  }

  void offer(std::uint64_t key, std::uint32_t id) {
    auto& shared = window_tools_shared();
    const std::lock_guard lock(shared.lock);
    shared.tool_windows.push_back({key, id, true});
  }
  void send(WindowToolsMessage message) { handle_window_tools_message(runtime, env, std::move(message)); }
  // Two messages, because a created layer stays undrawn until it is told it is visible. Passing no
  // window gives a record without a surface.
  void show_layer(std::uint64_t key = kKey, std::optional<unsigned long> window = 0x600001) {
    send(WindowToolsMessage::created(key, window, {{200, 100}, 1.0f}));
    send(WindowToolsMessage::visible(key, true));
  }
  // Wakes at the deadline as long as there is one, at most `limit` times.
  int run_deadlines(int limit = 1000) {
    int wakes = 0;
    // Each finish_wake sets or clears the deadline again, so the loop ends by itself once nothing
    // is due. The limit stops a runtime that would ask for frames forever, and lets a test halt
    // midway.
    while (runtime.deadline && wakes < limit) {
      clock = *runtime.deadline;
      finish_wake(runtime, env);
      ++wakes;
    }
    return wakes;
  }
  // Session time: seconds since the start given to AppState, the scale in which endedAt is stored.
  double ink_now() const { return std::chrono::duration<double>(clock - start).count(); }
  // Adds a finished stroke. It takes the session lock itself, so call it before taking that lock.
  // Tests that need a stroke in progress reset endedAt afterwards.
  void add_stroke(core::InkTool tool, bool persistent, double ended_at) {
    const std::lock_guard lock(state->session->lock);
    core::InkStroke stroke;
    stroke.points = {{0.1f, 0.1f, 1.0f, 0.0f}, {0.5f, 0.5f, 1.0f, 0.2f}};
    stroke.endedAt = ended_at;
    stroke.scope = core::InkScope::of_source(source);
    // Incremented first, so the counter and the newest stroke's id are equal and no two strokes
    // added here share an id.
    stroke.id = ++state->session->value.ink.nextStrokeId;
    stroke.width = 4;
    stroke.persistent = persistent;
    stroke.tool = tool;
    state->session->value.ink.strokes.push_back(stroke);
  }
  void set_fade_delay(float seconds) {
    const std::unique_lock lock(state->settings->lock);
    // Stored as given, even NaN or out of range, so that limiting the value is left to the code
    // under test.
    state->settings->value.fadeDelaySecs = seconds;
  }

  static constexpr std::uint64_t kKey = 7;
  struct Made {
    std::uint64_t key;
    unsigned long window;
    std::uint32_t w, h;
  };
  Clock::time_point start;
  Clock::time_point clock;
  std::shared_ptr<AppState> state;
  std::uint32_t source = 0;
  WindowToolsEnv env;
  WindowToolsRuntime runtime;
  std::shared_ptr<Events> events = std::make_shared<Events>();
  std::map<std::uint64_t, FakeLayer*> layers;
  std::vector<Made> made;
  bool present = true;
  int flushes = 0;
};

TEST_F(WindowToolsLoop, AChangeGivesThreePresentsOneFrameApartThenNoDeadline) {
  show_layer();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].window, 0x600001u);
  EXPECT_EQ(made[0].w, 200u);
  EXPECT_EQ(made[0].h, 100u);
  // Taken before the wake, since the first render has to happen in that very wake and not one
  // frame later.
  const Clock::time_point first = clock;
  finish_wake(runtime, env);
  run_deadlines();
  FakeLayer& layer = *layers.at(kKey);
  // One render for the change and two extra frames of the same picture.
  ASSERT_EQ(layer.renders.size(), 3u);
  EXPECT_EQ(layer.renders[0], first);
  EXPECT_EQ(layer.renders[1] - layer.renders[0], kFrame);
  EXPECT_EQ(layer.renders[2] - layer.renders[1], kFrame);
  EXPECT_FALSE(runtime.deadline);
  EXPECT_EQ(runtime.layers.at(kKey).frames_drawn, 3u);
  // An unchanged picture draws nothing more, whatever wakes the thread.
  send(WindowToolsMessage(WindowToolsMessage::Kind::Redraw));
  finish_wake(runtime, env);
  EXPECT_EQ(layer.renders.size(), 3u);
  EXPECT_FALSE(runtime.deadline);
  // One for the first wake, two for the deadlines and one for the redraw that drew nothing.
  EXPECT_EQ(flushes, 4) << "every wake flushes";
  // A new blur region is a change: three more.
  {
    const std::lock_guard lock(state->session->lock);
    ASSERT_TRUE(core::add_session_blur_region(state->session->value, source, {0.1f, 0.1f, 0.5f, 0.5f},
                                              core::BlurStyle::SolidFill));
  }
  finish_wake(runtime, env);
  run_deadlines();
  EXPECT_EQ(layer.renders.size(), 6u);
  ASSERT_EQ(layer.last.regions.size(), 1u);
  // Fractions become layer units: 0.1 × 200 = 20, 0.1 × 100 = 10, 0.5 × 200 = 100 and 0.5 × 100 =
  // 50.
  EXPECT_EQ(layer.last.regions[0].rect, (compositor::Rect{20, 10, 100, 50}));
  EXPECT_TRUE(layer.last.regions[0].solid_fill);
}

TEST_F(WindowToolsLoop, ALaserEndGivesAFrameEveryFrameForHalfASecond) {
  show_layer();
  finish_wake(runtime, env);
  run_deadlines();
  FakeLayer& layer = *layers.at(kKey);
  // Drops the three presents from showing the layer, so the counts below belong to the laser
  // alone.
  layer.renders.clear();
  // The same instant twice: in session seconds for the stroke, and as a clock point for measuring
  // the span.
  const double end = ink_now();
  const Clock::time_point ended = clock;
  add_stroke(core::InkTool::Laser, false, end);
  finish_wake(runtime, env);
  run_deadlines();
  // Thirty steps of 16.667 ms make 500.01 ms, the first frame past the half second. Two more end
  // near 533 ms, inside the upper bound of about 567 ms.
  ASSERT_GE(layer.renders.size(), 30u);
  for (std::size_t i = 1; i < layer.renders.size(); ++i) {
    EXPECT_EQ(layer.renders[i] - layer.renders[i - 1], kFrame) << "at " << i;
  }
  // Drawn until the fade is over (0.5 s), then the two extra frames.
  const auto span = layer.renders.back() - ended;
  EXPECT_GE(span, 500ms);
  EXPECT_LE(span, 500ms + 4 * kFrame);
  EXPECT_FALSE(runtime.deadline);
  // The last picture must no longer hold the stroke, or a faint trace would stay on the screen
  // once drawing stops.
  EXPECT_TRUE(layer.last.strokes.empty());
}

TEST_F(WindowToolsLoop, APenFadeSleepsUntilTheDelayEnds) {
  struct Case {
    float setting;
    double delay;
  };
  // The delay is kept between 1 and 10 seconds: 0.2 becomes 1 and 25 becomes 10. NaN cannot be
  // limited by comparing, and gives 3.
  const Case cases[] = {{3.0f, 3.0}, {0.2f, 1.0}, {25.0f, 10.0}, {std::numeric_limits<float>::quiet_NaN(), 3.0}};
  for (const auto& c : cases) {
    set_fade_delay(c.setting);
    // The previous round destroyed this key, so each case gets a new record and a new surface.
    show_layer();
    finish_wake(runtime, env);
    run_deadlines();
    FakeLayer& layer = *layers.at(kKey);
    layer.renders.clear();
    const double end = ink_now();
    const Clock::time_point ended = clock;
    add_stroke(core::InkTool::Pen, false, end);
    finish_wake(runtime, env);
    // The change and its two extra frames, then a sleep until the fade starts.
    run_deadlines(2);
    ASSERT_EQ(layer.renders.size(), 3u) << c.setting;
    ASSERT_TRUE(runtime.deadline);
    // Measured from the end of the stroke, not from the last frame: the clock has already moved
    // two frames on, and the delay must not grow by them.
    const auto sleep_until = *runtime.deadline - ended;
    EXPECT_NEAR(std::chrono::duration<double>(sleep_until).count(), c.delay, 1e-6) << c.setting;
    run_deadlines();
    // Frames every 16.667 ms for 0.5 s from there, two extra, then nothing.
    ASSERT_GT(layer.renders.size(), 30u);
    // Renders 0 to 2 belong to the change, so index 3 is the first frame of the fade.
    const auto fade_span = layer.renders.back() - layer.renders[3];
    EXPECT_GE(fade_span, 500ms);
    EXPECT_LE(fade_span, 500ms + 4 * kFrame);
    EXPECT_FALSE(runtime.deadline);
    // Frees the surface, so the layer reference above is dead from here on. The strokes are
    // cleared too, or the next case would start with an old one in its picture.
    send(WindowToolsMessage::destroyed(kKey));
    const std::lock_guard lock(state->session->lock);
    state->session->value.ink.strokes.clear();
  }
}

TEST_F(WindowToolsLoop, NoDrawableRetriesWithBackOffAtMostTwelveTimes) {
  // Must come before show_layer, which copies the flag into the new surface.
  present = false;
  show_layer();
  finish_wake(runtime, env);
  run_deadlines();
  FakeLayer& layer = *layers.at(kKey);
  ASSERT_EQ(layer.renders.size(), 13u) << "the first try and 12 retries";
  // The wait doubles from 32 ms and stops growing at 256 ms. All twelve add up to 2528 ms, after
  // which the layer is left alone.
  const std::vector<std::chrono::milliseconds> gaps = {32ms,  64ms,  128ms, 256ms, 256ms, 256ms,
                                                       256ms, 256ms, 256ms, 256ms, 256ms, 256ms};
  for (std::size_t i = 1; i < layer.renders.size(); ++i) {
    EXPECT_NEAR(std::chrono::duration<double>(layer.renders[i] - layer.renders[i - 1]).count(),
                std::chrono::duration<double>(gaps[i - 1]).count(), 1e-6)
        << "retry " << i;
  }
  EXPECT_FALSE(runtime.deadline) << "no 13th retry";
  // The first try counts as a failure too, hence one more than the retries.
  EXPECT_EQ(runtime.layers.at(kKey).present_failures, 13u);
  // Showing the layer again starts over.
  send(WindowToolsMessage::visible(kKey, true));
  EXPECT_EQ(runtime.layers.at(kKey).present_failures, 0u);
  finish_wake(runtime, env);
  // Only one try so far, but the deadline shows that a new series of retries has begun.
  EXPECT_EQ(layer.renders.size(), 14u);
  EXPECT_TRUE(runtime.deadline);
}

TEST_F(WindowToolsLoop, ARenderErrorCountsAsDrawnWithoutRetry) {
  show_layer();
  // Set after the surface exists but before the first wake, so no render succeeds.
  layers.at(kKey)->fail_with = compositor::CompositorError::surface_frame("EGL error 0x3003");
  finish_wake(runtime, env);
  run_deadlines();
  FakeLayer& layer = *layers.at(kKey);
  EXPECT_EQ(layer.renders.size(), 3u) << "the change and its extra frames, nothing retried";
  EXPECT_FALSE(runtime.deadline);
  EXPECT_EQ(runtime.layers.at(kKey).present_failures, 0u);
  // Only frames that were really presented are counted here, although the loop treats the picture
  // as done with.
  EXPECT_EQ(runtime.layers.at(kKey).frames_drawn, 0u);
}

TEST_F(WindowToolsLoop, LayersWithoutSurfaceOrVisibilityAreSkipped) {
  // No layers: a wake only flushes.
  finish_wake(runtime, env);
  EXPECT_EQ(flushes, 1);
  EXPECT_FALSE(runtime.deadline);
  // Without a compositing manager Created carries no window: no surface is made, and the
  // record keeps no deadline.
  show_layer(kKey, std::nullopt);
  EXPECT_TRUE(made.empty());
  ASSERT_TRUE(runtime.layers.count(kKey));
  EXPECT_FALSE(runtime.layers.at(kKey).surface);
  // A laser stroke that has just ended would ask for a frame every 16.667 ms on a layer with a
  // surface, so this is the hardest case for staying asleep.
  add_stroke(core::InkTool::Laser, false, ink_now());
  finish_wake(runtime, env);
  // Remembering the picture even without a surface is what keeps later wakes from seeing a change
  // again and again.
  EXPECT_TRUE(runtime.layers.at(kKey).frame_fingerprint) << "counted as drawn";
  EXPECT_EQ(runtime.layers.at(kKey).extra_frames, 0u);
  EXPECT_FALSE(runtime.deadline) << "a fading stroke on a layer without surface sets no deadline";
  // Hidden or without geometry: never drawn.
  send(WindowToolsMessage::created(8, 0x600008, {{50, 50}, 2.0f}));
  finish_wake(runtime, env);
  // The surface was made, since a window was given. Only the missing visible message holds drawing
  // back.
  EXPECT_TRUE(layers.at(8)->renders.empty()) << "not visible yet";
  // No created or resized message came for 9, so its record knows that it is visible but not how
  // large it is.
  send(WindowToolsMessage::visible(9, true));
  finish_wake(runtime, env);
  EXPECT_FALSE(runtime.layers.at(9).geometry);
  EXPECT_FALSE(runtime.deadline);
}

TEST_F(WindowToolsLoop, LayerMessagesKeepTheRecord) {
  // Resized before Created: a record with geometry and no surface; Created adds it.
  send(WindowToolsMessage::resized(kKey, {{300.5f, 0.2f}, 2.0f}));
  ASSERT_TRUE(runtime.layers.count(kKey));
  EXPECT_FALSE(runtime.layers.at(kKey).surface);
  EXPECT_EQ(runtime.layers.at(kKey).geometry->size.width, 300.5f);
  send(WindowToolsMessage::created(kKey, 0x600001, {{300.5f, 0.2f}, 2.0f}));
  ASSERT_EQ(made.size(), 1u);
  // Pixels are size times scale: 300.5 × 2 = 601. The height of 0.2 × 2 = 0.4 comes out as 1, so
  // the surface does not get an empty side.
  EXPECT_EQ(made[0].w, 601u);
  EXPECT_EQ(made[0].h, 1u);
  FakeLayer& layer = *layers.at(kKey);
  send(WindowToolsMessage::resized(kKey, {{100, 40}, 1.5f}));
  ASSERT_EQ(layer.sizes.size(), 1u);
  // 100 × 1.5 = 150 and 40 × 1.5 = 60. The existing surface is resized, not made anew.
  EXPECT_EQ(layer.sizes[0], (std::pair<std::uint32_t, std::uint32_t>{150, 60}));
  send(WindowToolsMessage::visible(kKey, false));
  send(WindowToolsMessage::visible(kKey, false));
  // Both hide messages reach park, so an implementation has to accept being parked twice.
  EXPECT_EQ(layer.parks, 2) << "the layer itself parks once";
  // Forgetting the picture on hiding makes the next showing count as a change, even if nothing in
  // the scene differs.
  EXPECT_FALSE(runtime.layers.at(kKey).frame_fingerprint);
  // Destroyed: the stroke in progress ends, the surface is freed, then the window may go.
  add_stroke(core::InkTool::Pen, false, 0);
  std::uint32_t id = 0;
  {
    // Held only for this block: the destroyed message below writes the end time into the same
    // session.
    const std::lock_guard lock(state->session->lock);
    auto& stroke = state->session->value.ink.strokes.back();
    stroke.endedAt.reset();
    id = stroke.id;
  }
  // Links the record to the open stroke by id, as a press would have done, so that destroying the
  // layer has something to end.
  runtime.layers.at(kKey).stroke = LayerRecord::Stroke{clock, id};
  send(WindowToolsMessage::destroyed(kKey));
  EXPECT_FALSE(runtime.layers.count(kKey));
  // The surface draws into the window, so it has to be gone before the window's owner hears that
  // it may destroy it.
  EXPECT_EQ(events->log, (std::vector<std::string>{"freed 7", "released 7"}));
  const std::lock_guard lock(state->session->lock);
  ASSERT_TRUE(state->session->value.ink.strokes.back().endedAt);
  EXPECT_NEAR(*state->session->value.ink.strokes.back().endedAt, ink_now(), 1e-9);
}

TEST_F(WindowToolsLoop, ArmingAnotherWindowEndsTheOpenStrokes) {
  show_layer(1);
  show_layer(2);
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < 2; ++i) {
    // Runs before the lock below, because add_stroke takes the same one.
    add_stroke(core::InkTool::Pen, false, 0);
    const std::lock_guard lock(state->session->lock);
    auto& stroke = state->session->value.ink.strokes.back();
    stroke.endedAt.reset();
    ids.push_back(stroke.id);
  }
  // Says false for an unknown id as well, so only the true answers prove that the stroke is still
  // in the session.
  auto ended = [&](std::uint32_t id) {
    const std::lock_guard lock(state->session->lock);
    for (const auto& s : state->session->value.ink.strokes) {
      if (s.id == id) return s.endedAt.has_value();
    }
    return false;
  };
  send(WindowToolsMessage(WindowToolsMessage::Kind::Armed, 1));
  // Strokes and pointers are put on the records by hand, which tests arming alone without any
  // pointer input.
  runtime.layers.at(1).stroke = LayerRecord::Stroke{clock, ids[0]};
  runtime.layers.at(1).pointer = LayerRecord::Point{5, 5};
  // The same window again keeps its stroke.
  send(WindowToolsMessage(WindowToolsMessage::Kind::Armed, 1));
  EXPECT_TRUE(runtime.layers.at(1).stroke);
  EXPECT_FALSE(ended(ids[0]));
  // Window 2 armed: window 1's stroke ends and its pointer is forgotten.
  runtime.layers.at(2).stroke = LayerRecord::Stroke{clock, ids[1]};
  send(WindowToolsMessage(WindowToolsMessage::Kind::Armed, 2));
  EXPECT_TRUE(ended(ids[0]));
  EXPECT_FALSE(runtime.layers.at(1).stroke);
  EXPECT_FALSE(runtime.layers.at(1).pointer);
  // Window 2's stroke was open before it was armed and stays open: arming ends what the other
  // windows have, not what the new one has.
  EXPECT_FALSE(ended(ids[1]));
  EXPECT_EQ(runtime.armed, 2u);
  // Disarmed: every stroke ends.
  send(WindowToolsMessage(WindowToolsMessage::Kind::Armed));
  EXPECT_TRUE(ended(ids[1]));
  EXPECT_FALSE(runtime.armed);
}

TEST_F(WindowToolsLoop, TheArmedLayerShowsTheAccentAndHoverFlags) {
  {
    const std::lock_guard lock(state->session->lock);
    ASSERT_TRUE(core::add_session_blur_region(state->session->value, source, {0.5f, 0.0f, 0.5f, 0.5f},
                                              core::BlurStyle::Blur));
  }
  show_layer();
  send(WindowToolsMessage(WindowToolsMessage::Kind::Armed, kKey));
  // The region spans x 100..200, y 0..50; its delete button 178..196 × 4..22.
  runtime.layers.at(kKey).pointer = LayerRecord::Point{190, 10};
  finish_wake(runtime, env);
  FakeLayer& layer = *layers.at(kKey);
  ASSERT_EQ(layer.last.regions.size(), 1u);
  EXPECT_TRUE(layer.last.armed);
  EXPECT_TRUE(layer.last.regions[0].armed);
  EXPECT_TRUE(layer.last.regions[0].hovered);
  EXPECT_TRUE(layer.last.regions[0].close_hovered);
  const auto accent = state->settings->value.accentColor;
  EXPECT_EQ(layer.last.accent, (std::array<std::uint8_t, 3>{accent.r, accent.g, accent.b}));
  // One unit left of the button, which starts at 178, but still inside the region. The two hover
  // flags therefore have to differ.
  runtime.layers.at(kKey).pointer = LayerRecord::Point{177, 10};
  finish_wake(runtime, env);
  EXPECT_TRUE(layer.last.regions[0].hovered);
  EXPECT_FALSE(layer.last.regions[0].close_hovered);
  // Not armed: no flags, whatever the pointer.
  send(WindowToolsMessage(WindowToolsMessage::Kind::Armed));
  runtime.layers.at(kKey).pointer = LayerRecord::Point{190, 10};
  // The pointer is back over the button, so the flags are off because the layer is disarmed and
  // not because of where the pointer is.
  finish_wake(runtime, env);
  EXPECT_FALSE(layer.last.armed);
  EXPECT_FALSE(layer.last.regions[0].hovered);
  EXPECT_FALSE(layer.last.regions[0].close_hovered);
}

TEST_F(WindowToolsLoop, ClosingTheChannelDrainsItAndFreesEverySurfaceBeforeItsWindowGoes) {
  // The loop waits in real time here, so the hand-set clock, which nobody moves, would not do.
  env.now = [] { return Clock::now(); };
  auto [sender, receiver] = core::make_channel<WindowToolsMessage>();
  for (std::uint64_t key : {1u, 2u, 3u}) {
    ASSERT_TRUE(sender.send(WindowToolsMessage::created(key, 0x600000 + key, {{100, 100}, 1.0f})));
    ASSERT_TRUE(sender.send(WindowToolsMessage::visible(key, true)));
  }
  // Queued in the same batch as its creation, so window 2 comes and goes before anything is drawn.
  ASSERT_TRUE(sender.send(WindowToolsMessage::destroyed(2)));
  { auto gone = std::move(sender); }
  // Runs on the test thread, which works only because the sender is already gone: the loop handles
  // what is queued, draws once and returns instead of waiting for more.
  window_tools_loop(runtime, receiver, env);
  EXPECT_EQ(runtime.layers.size(), 2u) << "every message was handled";
  EXPECT_EQ(layers.at(1)->renders.size(), 1u) << "one draw cycle for the batch";
  // Leaving the loop does not free the layers that are left. This separate step does, surface
  // first and then window.
  release_all_layers(runtime, env);
  EXPECT_TRUE(runtime.layers.empty());
  // Two entries for each of the three keys. Those of window 2 were written while the loop ran.
  ASSERT_EQ(events->log.size(), 6u);
  for (std::uint64_t key : {1u, 2u, 3u}) {
    const auto freed = std::find(events->log.begin(), events->log.end(), "freed " + std::to_string(key));
    const auto released = std::find(events->log.begin(), events->log.end(), "released " + std::to_string(key));
    ASSERT_NE(freed, events->log.end());
    ASSERT_NE(released, events->log.end());
    // Both iterators point into one log, so the smaller one happened earlier.
    EXPECT_LT(freed, released) << key;
  }
}

// The thread on the real clock: after a change has had its three presents, an idle desktop
// gives none in five seconds (a count), and a closed channel ends it.
TEST_F(WindowToolsLoop, AnIdleDesktopGivesNoPresents) {
  // Guards renders, which the loop's thread raises while this one reads it.
  std::mutex m;
  int renders = 0;
  env.now = [] { return Clock::now(); };
  env.make_layer = [&](std::uint64_t, unsigned long, std::uint32_t, std::uint32_t) {
    // Presents at once and only counts. It logs nothing when freed, so the log at the end holds
    // the release alone.
    struct Counting final : LayerDrawing {
      std::mutex* m;
      int* renders;
      compositor::Result<bool> render(const compositor::ToolLayerScene&) override {
        const std::lock_guard lock(*m);
        ++*renders;
        return true;
      }
      void resize(std::uint32_t, std::uint32_t) override {}
      void park() override {}
    };
    auto layer = std::make_unique<Counting>();
    layer->m = &m;
    layer->renders = &renders;
    return std::unique_ptr<LayerDrawing>(std::move(layer));
  };
  auto [sender, receiver] = core::make_channel<WindowToolsMessage>();
  // The thread takes the receiver and is the only one to touch runtime until the join. It also
  // frees the layers, so surfaces are made, used and freed on one thread.
  std::thread thread([&, receiver = std::move(receiver)]() mutable {
    window_tools_loop(runtime, receiver, env);
    release_all_layers(runtime, env);
  });
  ASSERT_TRUE(sender.send(WindowToolsMessage::created(kKey, 0x600001, {{200, 100}, 1.0f})));
  ASSERT_TRUE(sender.send(WindowToolsMessage::visible(kKey, true)));
  auto count = [&] {
    const std::lock_guard lock(m);
    return renders;
  };
  // An upper limit for a slow machine; the wait normally ends with the third present.
  const auto until = Clock::now() + 20s;
  while (count() < 3 && Clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(count(), 3);
  // Real idle time. A loop that kept drawing at its frame rate would add about 300 presents here.
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(count(), 3) << "presents while idle";
  // Wakes the thread with an unchanged picture, which must not add a present.
  ASSERT_TRUE(sender.send(WindowToolsMessage(WindowToolsMessage::Kind::Redraw)));
  { auto gone = std::move(sender); }
  // Returns only if the closed channel ended the loop. After it the log can be read without a
  // lock.
  thread.join();
  EXPECT_EQ(count(), 3);
  EXPECT_EQ(events->log, (std::vector<std::string>{"released 7"}));
}

// The fingerprint decides whether a layer is drawn again, so these checks fix which changes it
// notices and which it lets pass to stay cheap.
TEST(FrameFingerprint, ReadsEndsOfStrokesAndEightBitOpacity) {
  compositor::ToolLayerScene scene;
  compositor::InkEntry stroke;
  stroke.points = {{1, 1, 1}, {5, 5, 1}, {9, 9, 1}};
  stroke.alpha = 0.5f;
  scene.strokes.push_back(stroke);
  const auto base = frame_fingerprint(scene, 100, 100);
  // Changes a copy, so each check differs from the base scene in one thing only.
  auto changed = [&](auto change) {
    compositor::ToolLayerScene s = scene;
    change(s);
    return frame_fingerprint(s, 100, 100) != base;
  };
  EXPECT_FALSE(changed([](auto& s) { s.strokes[0].points[1].x = 7; })) << "middle points are not read";
  // On a scale of 255 the opacities are 127.5 and 127.755, which fall on the same whole step.
  // Adding 0.004 gives 128.52, which is the next one.
  EXPECT_FALSE(changed([](auto& s) { s.strokes[0].alpha = 0.5f + 0.001f; })) << "same 8-bit opacity";
  EXPECT_TRUE(changed([](auto& s) { s.strokes[0].alpha = 0.5f + 0.004f; }));
  EXPECT_TRUE(changed([](auto& s) { s.strokes[0].points.back().y = 10; }));
  // The new point equals the old last one, so the number of points alone has to make the
  // difference.
  EXPECT_TRUE(changed([](auto& s) { s.strokes[0].points.push_back({9, 9, 1}); }));
  EXPECT_TRUE(changed([](auto& s) { s.drag = compositor::Rect{0, 0, 1, 1}; }));
  EXPECT_TRUE(changed([](auto& s) { s.armed = true; }));
  // The target size counts as well: the same scene on a surface one pixel taller needs a new
  // frame.
  EXPECT_NE(frame_fingerprint(scene, 100, 101), base);
}

}  // namespace
}  // namespace brelvano::app::window_tools
