/*
 * Drives the canvas render loop on a fake clock and checks what it drew, logged, waited for and
 * answered. A test fills the fixture's start values, installs a clock hook and calls run(), which
 * returns once the loop has ended; the hook is where the test acts between turns, sending
 * commands, storing window frames or changing settings. Fakes are handed over to the loop, so
 * their results live in shared logs or in locals that outlast the run. A hook that changes the
 * session or the settings does so under their lock. The last two tests call the render table and
 * the stats formatters directly, without a loop.
 */
#include <gtest/gtest.h>

#include <functional>

#include "../runtime/call/call_runtime.hpp"
#include "../runtime/preview/native_preview.hpp"
#include "brelvano/core/layout.hpp"
#include "brelvano/app/compiled_config.hpp"
#include "command_test_support.hpp"
#include "support/log_capture.hpp"
#include "support/render_loop_fixture.hpp"

namespace brelvano::app {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using compositor::CanvasOutput;
using compositor::CanvasScene;
using Clock = std::chrono::steady_clock;

// The run makes six frames but only five sleeps. The recorded sleeps are absolute wake-up times,
// so a deadline that drifted with the cost of the frames would show as a wrong instant.
TEST(RenderLoopPacingTest, DeadlinesAdvanceByOnePeriodAndALateFrameIsNeverCaughtUp) {
  LoopFixture f;
  f.set_status(core::SessionStatus::Live);
  auto preview = std::make_shared<PreviewLog>();
  f.start.preview = std::make_unique<FakePreview>(preview, *f.clock);
  f.place_preview();
  // A window that changes every frame, so that the turns draw back to back.
  const auto slot = f.add_source_slot();
  f.clock->hook = [&] {
    slot->store(frame_of(64, 48));
    // The cost set once three renders are counted falls on the next one. It has to exceed a period
    // of about 33.3 ms for that frame to miss its deadline.
    if (preview->renders == 3) preview->cost = 50ms;  // the fourth frame is late
    if (preview->renders == 6) (void)f.commands.send(canvas_command::Stop{});
  };
  const auto start = f.clock->t;
  f.run();
  // Cut to whole clock ticks before it is multiplied, because exact time points are compared: with
  // nanosecond ticks one period is 33333333 ns and three are 99999999 ns, not a tenth of a second.
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 30.0));
  ASSERT_EQ(f.clock->sleeps.size(), 5u);  // the late frame is followed at once
  EXPECT_EQ(f.clock->sleeps[0], start + period);
  EXPECT_EQ(f.clock->sleeps[1], start + 2 * period);
  EXPECT_EQ(f.clock->sleeps[2], start + 3 * period);
  // Frame 4 ended 50 ms after its start at 3 periods: the deadline restarts there.
  const auto late_end = start + 3 * period + 50ms;
  // Frame 4 starts at about 100 ms and ends at 150 ms, past its own deadline of about 133 ms.
  // Frame 5 then starts at 150 ms and sleeps until about 183 ms. Keeping the old schedule would
  // have put that wake-up at about 167 ms, squeezing the frame to catch up.
  EXPECT_EQ(f.clock->sleeps[3], late_end + period);
  EXPECT_EQ(f.clock->sleeps[4], late_end + 2 * period);
}

TEST(RenderLoopIdleTest, AChangeIsDrawnOnceThenFifteenTurnsWaitAPeriodThenWaitsOfAHundredMilliseconds) {
  // With no session and nothing placed, the 15 turns after the holding scene last changed
  // find it equal: the window keeps its picture, so they present nothing and wait a frame
  // period each; then the loop waits on its commands in slices of 100 ms.
  LoopFixture f;
  auto surface = std::make_shared<SurfaceLog>();
  f.start.presenter = fake_target(surface);
  int frames_at_change = -1;
  std::vector<Clock::time_point> waits;
  f.clock->hook = [&] {
    // Hook calls before the first wait are left out, so that entry i is the start of wait i + 1.
    // The checks use the first 18 entries, which are taken before the theme change, so the later
    // draw cannot shift them.
    if (f.clock->idle_waits == 0) return;
    waits.push_back(f.clock->t);
    // frames_at_change doubles as a run-once flag: a turn that draws can call the hook again while
    // the wait count is still 18, and a second radius change would cause a second draw.
    if (f.clock->idle_waits == 18 && frames_at_change < 0) {
      EXPECT_EQ(surface->acquires, 1);  // the first frame alone
      frames_at_change = surface->acquires;
      std::unique_lock lock(f.settings->lock);
      f.settings->value.canvasTheme.cornerRadius += 4.0f;
    }
    // The change at wait 18 starts a new run of 15 quiet turns, which is over well before wait 40,
    // so a repeated draw of the same change would still be seen.
    if (f.clock->idle_waits == 40) (void)f.commands.send(canvas_command::Stop{});
  };
  f.run();
  EXPECT_EQ(surface->acquires, frames_at_change + 1);
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 30.0));
  ASSERT_GE(waits.size(), 18u);
  // The gaps between the first 16 entries are the lengths of waits 1 to 15. Entry 15 is the start
  // of wait 16, the first long slice, so the gap after it is already 100 ms.
  for (std::size_t i = 0; i + 1 < 16; ++i) EXPECT_EQ(waits[i + 1] - waits[i], period) << "wait " << i + 1;
  EXPECT_EQ(waits[16] - waits[15], 100ms);  // no frames between idle waits
  EXPECT_EQ(waits[17] - waits[16], 100ms);
}

TEST(RenderLoopIdleTest, ClosingEverySenderEndsAnIdleWaitAtOnce) {
  LoopFixture f;
  f.start.presenter = fake_target(std::make_shared<SurfaceLog>());
  testing::LogCapture logs;
  f.clock->hook = [&] {
    // Assigning an empty sender drops the fixture's own one and so closes the channel. Wait 16
    // follows the 15 settling turns; a count still at 16 after the run shows that the loop left
    // that wait and did not begin another.
    if (f.clock->idle_waits == 16) f.commands = core::Sender<CanvasCommand>{};  // the first idle wait
  };
  f.run();
  EXPECT_EQ(f.clock->idle_waits, 16);
  EXPECT_EQ(logs.matching("canvas render thread stopped after 1 frames (0 preview)").size(), 1u);
}

TEST(RenderLoopCommandsTest, AResizeBeforeAttachReachesTheLaterTargetAndZeroSizesNever) {
  LoopFixture f;
  f.set_status(core::SessionStatus::Live);
  auto surface = std::make_shared<SurfaceLog>();
  int frame = 0;
  f.clock->hook = [&] {
    ++frame;
    // Both commands are queued in one hook and taken in order, so the size arrives while there is
    // no target to configure. The loop has to keep it until the attach; otherwise the target would
    // end up with the starting size.
    if (frame == 1) {
      (void)f.commands.send(canvas_command::Resize{1600, 900});
      (void)f.commands.send(canvas_command::AttachPresenter{fake_target(surface)});
    } else if (frame == 3) {
      (void)f.commands.send(canvas_command::Resize{0, 600});
    } else if (frame == 5) {
      (void)f.commands.send(canvas_command::Stop{});
    }
  };
  f.run();
  ASSERT_FALSE(surface->configured.empty());
  // The last size is still 1600x900 after the 0x600 command, so that resize neither reaches the
  // target nor replaces the kept size.
  EXPECT_EQ(surface->configured.back(), (std::pair<std::uint32_t, std::uint32_t>{1600, 900}));
  for (const auto& [w, h] : surface->configured) EXPECT_TRUE(w != 0 && h != 0);
}

TEST(RenderLoopCommandsTest, DetachAndAttachKeepTheCountersAndAnswer) {
  LoopFixture f;
  f.set_status(core::SessionStatus::Live);
  testing::LogCapture logs;
  auto preview = std::make_shared<PreviewLog>();
  f.start.preview = std::make_unique<FakePreview>(preview, *f.clock);
  f.place_preview();
  f.start.presenter = fake_target(std::make_shared<SurfaceLog>());
  // The detach command carries the sending end and the test keeps the receiving one. The sender
  // can be moved inside the hook because frame equals 2 in a single call.
  auto [reply, replies] = core::make_channel<CanvasReply>();
  // A window that changes every frame, so that every turn draws and counts.
  const auto slot = f.add_source_slot();
  int frame = 0;
  f.clock->hook = [&] {
    ++frame;
    slot->store(frame_of(64, 48));
    if (frame == 2) (void)f.commands.send(canvas_command::DetachPresenter{std::move(reply)});
    if (frame == 3) {
      // try_recv does not wait, so the answer to the detach must already be there one turn later,
      // before the new target is sent.
      EXPECT_TRUE(replies.try_recv().has_value());
      (void)f.commands.send(canvas_command::AttachPresenter{fake_target(std::make_shared<SurfaceLog>())});
    }
    if (frame == 4) (void)f.commands.send(canvas_command::Stop{});
  };
  f.run();
  EXPECT_EQ(logs.matching("render thread: Brelvano Presenter detached").size(), 1u);
  EXPECT_EQ(logs.matching("render thread: Brelvano Presenter attached").size(), 1u);
  // Frame 3 is drawn for the preview alone, between detach and attach, and still counts. A loop
  // that reset its counters with the presenter would report fewer than four.
  EXPECT_EQ(logs.matching("canvas render thread stopped after 4 frames (4 preview)").size(), 1u);
}

TEST(RenderLoopCommandsTest, ReleaseSourceTexturesAnswersOnceEveryTextureIsGone) {
  LoopFixture f;
  f.set_status(core::SessionStatus::Live);
  std::uint32_t id = 0;
  {
    std::lock_guard lock(f.session->lock);
    id = *core::add_session_source(f.session->value, 7, "App", "Title", {}, std::nullopt);
  }
  auto slot = std::make_shared<capture::FrameSlot>();
  // The loop finds a window's frames under the id of its source, so the slot is filed under the id
  // just handed out. It gets one frame and no more, so no later frame can bring a texture back
  // after the release.
  f.frames->value[id] = slot;
  slot->store(frame_of(64, 48));
  // Textures are told apart by label, so others on the fake GPU do not disturb the count.
  const auto source_textures = [&] {
    return std::count_if(f.gpu.textures.begin(), f.gpu.textures.end(),
                         [](const auto& t) { return t.second.label == "source-frame"; });
  };
  auto [reply, replies] = core::make_channel<CanvasReply>();
  int frame = 0;
  f.clock->hook = [&] {
    ++frame;
    if (frame == 1) {
      // Checked before the release is asked for, as a count of zero at the end would prove nothing
      // if no texture had ever been made.
      EXPECT_EQ(source_textures(), 1);
      (void)f.commands.send(canvas_command::ReleaseSourceTextures{std::move(reply)});
    }
    if (frame == 2) {
      EXPECT_TRUE(replies.try_recv().has_value());
      (void)f.commands.send(canvas_command::Stop{});
    }
  };
  f.run();
  EXPECT_EQ(source_textures(), 0);
  // The first frame made the source live and published it, then the session.
  EXPECT_EQ(f.events->sent, (std::vector<std::string>{"source " + std::to_string(id), "session"}));
}

TEST(RenderLoopStatsTest, LinesAtFramesOneSixtyAndEveryThreeHundred) {
  LoopFixture f;
  f.set_status(core::SessionStatus::Draft);
  f.place_preview();
  testing::LogCapture logs;
  auto preview = std::make_shared<PreviewLog>();
  f.start.preview = std::make_unique<FakePreview>(preview, *f.clock);
  // A window that changes every frame, so that every turn draws.
  const auto slot = f.add_source_slot();
  f.clock->hook = [&] {
    slot->store(frame_of(64, 48));
    // 600 renders reach the second multiple of 300. The run passes 120, 180 and 240 on the way, so
    // exactly four lines also show that 60 is reported once and is not a step.
    if (preview->renders == 600) (void)f.commands.send(canvas_command::Stop{});
  };
  f.run();
  const auto lines = logs.matching("canvas: ");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("canvas: 1 frames, "), std::string::npos);
  EXPECT_NE(lines[1].find("canvas: 60 frames, "), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(" fps avg, presenter None, preview 60 frames; last frame FrameStats { quads: "),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find("canvas: 300 frames"), std::string::npos);
  EXPECT_NE(lines[3].find("canvas: 600 frames"), std::string::npos);
  // A turn is skipped when it has nothing new to draw, and the fresh window frame stored in each
  // hook leaves no such turn.
  EXPECT_NE(lines[3].find(" }; 0 turns skipped"), std::string::npos) << lines[3];
}

TEST(RenderLoopPreviewTest, APendingPreviewArrivesLateAndAnErrorIsLoggedOnce) {
  LoopFixture f;
  f.set_status(core::SessionStatus::Draft);
  f.place_preview();
  testing::LogCapture logs;
  auto [tx, rx] = core::make_channel<PreviewDelivery>();
  // The start value takes either a ready preview or the receiving end of a channel. With the
  // receiver, the loop starts without a preview and polls for it, which is what "pending" says in
  // the start line.
  f.start.preview = std::move(rx);
  auto preview = std::make_shared<PreviewLog>();
  // A window that changes every frame, so that the preview is drawn every turn once it came.
  const auto slot = f.add_source_slot();
  int frame = 0;
  f.clock->hook = [&] {
    ++frame;
    slot->store(frame_of(64, 48));
    // The placement was made before the preview exists, so the loop has to apply it on arrival,
    // and once. Delivery at frame 2 leaves the turns up to frame 5 for the two renders asked for
    // below.
    if (frame == 2) (void)tx.send(PreviewDelivery{std::make_unique<FakePreview>(preview, *f.clock)});
    if (frame == 5) (void)f.commands.send(canvas_command::Stop{});
  };
  f.run();
  EXPECT_EQ(logs.matching("canvas render thread started (1280x720, presenter: false, native preview: false, pending)").size(),
            1u);
  EXPECT_EQ(logs.matching("native Studio preview ready (late)").size(), 1u);
  EXPECT_EQ(preview->placements, 1);
  EXPECT_GE(preview->renders, 2);

  // A failure travels as an unexpected value through the same kind of channel. It is queued before
  // the run, so one turn is enough to take and log it; the log capture of the first half is still
  // active and sees it.
  LoopFixture g;
  auto [etx, erx] = core::make_channel<PreviewDelivery>();
  (void)etx.send(PreviewDelivery{std::unexpected(std::string("no visual"))});
  g.start.preview = std::move(erx);
  g.clock->hook = [&] { (void)g.commands.send(canvas_command::Stop{}); };
  g.run();
  EXPECT_EQ(logs.matching("native preview unavailable: no visual").size(), 1u);
}

// The pointer as a test moves it: one sample per read, the last repeated.
class ScriptedPointer final : public PointerReader {
 public:
  explicit ScriptedPointer(std::vector<PointerSample> samples) : samples_(std::move(samples)) {}
  std::optional<PointerSample> read() override {
    ++reads;
    if (samples_.empty()) return std::nullopt;
    // The index stops at the last sample, so a run may read more often than the script is long.
    // The empty script has to be handled first, as size() - 1 would wrap around there.
    const PointerSample sample = samples_[std::min(next_, samples_.size() - 1)];
    ++next_;
    return sample;
  }
  // Counts calls with or without a sample, so that zero means the loop did not ask.
  int reads = 0;

 private:
  std::vector<PointerSample> samples_;
  std::size_t next_ = 0;
};

TEST(RenderLoopPointerTest, AFakeReaderPutsThePointerAndOneRingPerPressIntoTheScene) {
  LoopFixture f;
  f.set_status(core::SessionStatus::Live);
  std::uint32_t id = 0;
  {
    std::lock_guard lock(f.session->lock);
    id = *core::add_session_source(f.session->value, 7, "App", "Title", {}, std::nullopt);
    // The window's own frame and its entry in the hit list are the same rectangle. The sample
    // (400, 350) lies halfway across it, (400 - 200) / 400 and (350 - 200) / 300, which gives the
    // halves expected in the cell below.
    f.session->value.relatedWindows[id] = core::RelatedWindows{{}, {200, 200, 400, 300}};
  }
  auto hits = std::make_shared<const std::vector<PointerHitWindow>>(
      std::vector<PointerHitWindow>{{1, id, {200, 200, 400, 300}}});
  f.start.hit_list = [hits] { return hits; };
  // Up, then pressed and held for the rest of the run: one press.
  auto pointer = std::make_shared<ScriptedPointer>(std::vector<PointerSample>{
      {400, 350, false}, {400, 350, true}, {400, 350, true}, {400, 350, true}, {400, 350, true}});
  f.start.pointer = pointer;
  std::vector<compositor::CanvasScene> scenes;
  f.start.scene_built = [&](const compositor::CanvasScene& scene) { scenes.push_back(scene); };
  f.clock->hook = [&] {
    if (scenes.size() == 6) (void)f.commands.send(canvas_command::Stop{});
  };
  f.run();
  ASSERT_EQ(scenes.size(), 6u);
  for (const auto& scene : scenes) ASSERT_TRUE(scene.pointer.has_value());
  // The middle of the window lands in the middle of its cell.
  const auto& cell = scenes[0].cells.at(0).frame;
  EXPECT_NEAR(scenes[0].pointer->x, cell.x + 0.5f * cell.w, 1e-3);
  EXPECT_NEAR(scenes[0].pointer->y, cell.y + 0.5f * cell.h, 1e-3);
  EXPECT_FALSE(scenes[0].pointer->click_progress.has_value());
  // One ring, from the press on, growing while the button stays down.
  ASSERT_TRUE(scenes[1].pointer->click_progress.has_value());
  EXPECT_FLOAT_EQ(*scenes[1].pointer->click_progress, 0.0f);
  // A ring lasts 0.35 s, and at a period a turn scene 5 comes about 0.13 s after scene 1, so
  // progress is still there for the last comparison. A held button taken for a new press would put
  // it back to 0 and fail the strict comparison.
  for (std::size_t i = 2; i < scenes.size(); ++i) {
    ASSERT_TRUE(scenes[i].pointer->click_progress.has_value()) << i;
    EXPECT_GT(*scenes[i].pointer->click_progress, *scenes[i - 1].pointer->click_progress) << i;
  }

  // Without drawCursor the reader is not asked and no pointer is drawn.
  LoopFixture g;
  g.set_status(core::SessionStatus::Live);
  {
    std::unique_lock lock(g.settings->lock);
    g.settings->value.drawCursor = false;
  }
  auto unread = std::make_shared<ScriptedPointer>(std::vector<PointerSample>{{400, 350, false}});
  g.start.pointer = unread;
  int built = 0;
  g.start.scene_built = [&](const compositor::CanvasScene& scene) {
    EXPECT_FALSE(scene.pointer.has_value());
    ++built;
  };
  g.clock->hook = [&] {
    if (built == 2) (void)g.commands.send(canvas_command::Stop{});
  };
  g.run();
  EXPECT_EQ(unread->reads, 0);
}

TEST(RenderLoopPointerTest, TheProgramsOpeningsReadThePointerAndTheCallRuntime) {
  auto app = std::make_shared<Shell>(build_app_configuration());
  auto runtime = std::make_shared<CallRuntime>();
  // program_render_start looks the runtime up in the shell, so it has to be managed there first.
  // The checks compare pointers: the loop must share this runtime and these settings, not work on
  // copies.
  ASSERT_TRUE(app->manage(runtime));
  auto state = testing::make_state();
  const RenderStart start = program_render_start(app, *state, std::make_shared<RecordingEvents>());
  EXPECT_NE(start.pointer, nullptr);
  EXPECT_EQ(start.call_runtime, runtime);
  EXPECT_EQ(start.settings, state->settings);
  // Before call detection runs there is no runtime to read.
  const RenderStart early =
      program_render_start(std::make_shared<Shell>(build_app_configuration()), *state, nullptr);
  EXPECT_EQ(early.call_runtime, nullptr);
  EXPECT_NE(early.pointer, nullptr);
}

TEST(RenderLoopPreviewTest, APreviewIsAdoptedOnceWhetherReadyOrDeliveredAtTheFirstPoll) {
  struct CountingPreview final : public CanvasPreview {
    // Counts into an int of the test, since the preview is handed to the loop and may be gone when
    // the count is read.
    explicit CountingPreview(int& adopted) : adopted_(adopted) {}
    void adopt(compositor::gpu::GpuApi&, compositor::GlContext*, const IconSpawner&) override { ++adopted_; }
    void apply_placement(const std::optional<core::PreviewViewGeometry>&) override {}
    void set_frame_input(PreviewFrameInput) override {}
    bool acquire_surface_frame() override { return false; }
    compositor::Result<> render(const compositor::GpuContext*, compositor::gpu::GpuApi&, compositor::gpu::Texture,
                                std::uint32_t, std::uint32_t) override {
      return {};
    }
    int& adopted_;
  };
  for (const bool pending : {false, true}) {
    LoopFixture f;
    int adopted = 0;
    auto [tx, rx] = core::make_channel<PreviewDelivery>();
    // A pending preview is queued before the run and Stop comes from the first hook, so either way
    // the adoption has to happen within the first turn.
    if (pending) {
      (void)tx.send(PreviewDelivery{std::make_unique<CountingPreview>(adopted)});
      f.start.preview = std::move(rx);
    } else {
      f.start.preview = std::make_unique<CountingPreview>(adopted);
    }
    f.clock->hook = [&] { (void)f.commands.send(canvas_command::Stop{}); };
    f.run();
    EXPECT_EQ(adopted, 1) << (pending ? "delivered at the first poll" : "ready");
  }
}

// What the loop hands the preview each turn, through the real preview's icon step: cells
// above half opacity only, focus only in the focus layout, the boost, the corner radius in
// canvas pixels.
TEST(RenderLoopPreviewTest, TheFrameInputLeavesOutFadedCellsAndTheirIconsAndCarriesTheMarks) {
  struct StillSurface final : public compositor::PresentSurface {
    compositor::SurfaceCapabilities capabilities() const override {
      return {{"bgra8unorm"}, {"opaque"}, {compositor::PresentMode::Fifo, compositor::PresentMode::Immediate}};
    }
    void configure(const compositor::SurfaceConfig&) override {}
    compositor::SurfaceAcquire acquire() override { return {}; }
    bool encodes_srgb() const override { return false; }
    void present() override {}
  };
  // Records every input and hands it on; never holds a surface image, so nothing is drawn.
  struct RecordingPreview final : public CanvasPreview {
    // Keeps a reference to the test's own list, so the recorded inputs are still there once the
    // loop has let the preview go.
    RecordingPreview(std::unique_ptr<NativeCanvasPreview> inner, std::vector<PreviewFrameInput>& inputs)
        : inner_(std::move(inner)), inputs_(inputs) {}
    void adopt(compositor::gpu::GpuApi& api, compositor::GlContext* gl, const IconSpawner& spawn) override {
      inner_->adopt(api, gl, spawn);
    }
    void apply_placement(const std::optional<core::PreviewViewGeometry>& g) override { inner_->apply_placement(g); }
    void set_frame_input(PreviewFrameInput input) override {
      // The list takes its copy first; after the move below, the contents of the input can no
      // longer be relied on.
      inputs_.push_back(input);
      inner_->set_frame_input(std::move(input));
    }
    bool acquire_surface_frame() override { return false; }
    compositor::Result<> render(const compositor::GpuContext*, compositor::gpu::GpuApi&, compositor::gpu::Texture,
                                std::uint32_t, std::uint32_t) override {
      return {};
    }
    std::unique_ptr<NativeCanvasPreview> inner_;
    std::vector<PreviewFrameInput>& inputs_;
  };

  LoopFixture f;
  f.place_preview();
  f.settings->value.canvasTheme.cornerRadius = 12.0f;
  const std::uint64_t windows[] = {0x500001, 0x500002, 0x500003};
  for (const std::uint64_t w : windows) (void)f.add_source_slot(w);
  std::vector<std::uint32_t> ids;
  {
    std::lock_guard lock(f.session->lock);
    // The ids are taken in the order the sources were added, so ids[1] belongs to windows[1]. They
    // are later compared with sorted lists, which needs them to be ascending.
    for (const auto& source : f.session->value.sources) ids.push_back(source.id);
    f.session->value.status = core::SessionStatus::Draft;
    f.session->value.layout = core::LayoutKind::AutoGrid;
    f.session->value.focus = ids[0];  // kept, but no mark outside the focus layout
  }
  ASSERT_EQ(ids.size(), 3u);
  // A finished worker for every window asked for.
  std::vector<std::uint64_t> spawned;
  f.start.spawn_icon_worker = [&](std::uint64_t window) {
    // The image is in the shared cache before the call returns, so no thread has to be waited for.
    // It is 8 by 8 pixels of 4 bytes, 256 bytes in all.
    spawned.push_back(window);
    std::lock_guard lock(f.shared->app_icons.lock);
    f.shared->app_icons.value[window] =
        AppIconImage{std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>(8 * 8 * 4, 90)), 8, 8};
    return true;
  };
  auto output = compositor::PreviewOutput::create(std::make_unique<StillSurface>());
  ASSERT_TRUE(output);
  auto inner = std::make_unique<NativeCanvasPreview>(std::move(*output), nullptr, f.shared);
  // Taken before the wrapper gets the preview, and valid only while the preview lives. That is why
  // the hook reads the icon state during the run and the checks after it use saved values.
  NativeCanvasPreview* native = inner.get();
  std::vector<PreviewFrameInput> inputs;
  f.start.preview = std::make_unique<RecordingPreview>(std::move(inner), inputs);
  const auto icon_textures = [&] {
    return std::count_if(f.gpu.textures.begin(), f.gpu.textures.end(),
                         [](const auto& t) { return t.second.label == "app-icon"; });
  };
  const auto cell_ids = [](const PreviewFrameInput& input) {
    std::vector<std::uint32_t> out;
    for (const auto& c : input.cells) out.push_back(c.source_id);
    std::ranges::sort(out);
    return out;
  };

  // Three steps, each seen over two inputs: the grid; the focus layout with the second source
  // held at exactly half opacity (a transition that has not moved yet from a picture where it
  // was half faded); the third source boosted once that transition is dropped.
  int step = 0;
  std::size_t step_from = 0;  // the first input of the current step
  std::vector<std::uint32_t> expected_after;
  std::optional<PreviewFrameInput> faded;
  std::optional<std::ptrdiff_t> textures_while_faded;
  bool icon_while_faded = true;
  f.clock->hook = [&] {
    // A step is judged on the latest of at least three inputs handed over since the last change,
    // so that one prepared from the older state is not taken for the new one.
    if (inputs.size() < step_from + 3) return;
    std::lock_guard lock(f.session->lock);
    core::Session& session = f.session->value;
    if (step == 0) {
      const PreviewFrameInput& grid = inputs.back();
      EXPECT_EQ(cell_ids(grid), ids);
      EXPECT_EQ(grid.focus, std::nullopt) << "no focus mark outside the focus layout";
      EXPECT_EQ(grid.boost, std::nullopt);
      EXPECT_EQ(grid.canvas_width, 1280u);
      EXPECT_EQ(grid.canvas_height, 720u);
      EXPECT_FLOAT_EQ(grid.corner_radius, 8.0f) << "12 at 1080 lines is 8 at 720";
      EXPECT_EQ(icon_textures(), 3);
      session.layout = core::LayoutKind::FocusFilmstrip;
      session.focus = ids[0];
      session.animateLayout = true;
      // Computed after the layout and focus are changed and then stored as the transition's
      // target. The loop thus finds the new layout already being glided to and goes on from the
      // half-faded picture instead of beginning a glide of its own.
      const auto target = core::compute_layout(session, f.settings->value);
      core::LockedSessionView view(session);
      core::LayoutTransition& tr = view->transition;
      tr.target = target;
      tr.current.clear();
      bool has_second = false;
      for (const auto& p : target) {
        has_second |= p.id == ids[1];
        // The second source sits at 0.5 and the others at 1 to pin down the limit: a cell needs
        // more than half opacity to be passed on. If its opacity rose by even the smallest step,
        // the cell would come back into the input.
        tr.current.push_back({p.id, p.cell, p.rect, p.id == ids[1] ? 0.5f : 1.0f, false});
        if (p.id != ids[1]) expected_after.push_back(p.id);
      }
      EXPECT_TRUE(has_second) << "the second source is laid out";
      std::ranges::sort(expected_after);
      tr.startedAt = 0.0;
      tr.duration = 1e9f;  // e stays 0 in single precision for the whole test
      tr.active = true;
    } else if (step == 1) {
      faded = inputs.back();
      textures_while_faded = icon_textures();
      icon_while_faded = native->output().has_icon(windows[1]);
      session.boost = ids[2];
      core::LockedSessionView view(session);
      // A default transition drops the held picture, so the last inputs come from the settled
      // focus layout together with the boost.
      view->transition = core::LayoutTransition{};
    } else {
      (void)f.commands.send(canvas_command::Stop{});
      return;
    }
    ++step;
    step_from = inputs.size();
  };
  f.run();
  // The last step returns before the counter goes up, so a run that went through both changes ends
  // at 2.
  ASSERT_EQ(step, 2) << "the loop handed over too few inputs";
  ASSERT_TRUE(faded);
  EXPECT_EQ(cell_ids(*faded), expected_after) << "the cell at opacity 0.5 is left out";
  EXPECT_EQ(faded->focus, ids[0]) << "the focus layout marks its focus";
  EXPECT_EQ(faded->boost, std::nullopt);
  EXPECT_FALSE(icon_while_faded) << "the faded cell's icon texture is released";
  EXPECT_EQ(textures_while_faded, static_cast<std::ptrdiff_t>(expected_after.size()));
  ASSERT_GT(inputs.size(), step_from);
  EXPECT_EQ(inputs.back().boost, ids[2]);
  EXPECT_EQ(inputs.back().focus, ids[0]);
  // The images stay in the shared cache when a texture is released, so a cell that comes back
  // needs no new worker.
  EXPECT_EQ(spawned.size(), 3u) << "one worker per window, none again";
}

// The render table, over a renderer that records which scene went where.
class RecordingRenderer final : public SceneRenderer {
 public:
  // One entry per call, in order, because the table also fixes which scene is drawn first.
  std::vector<std::string> calls;
  // Set to the same addresses that render_frame receives, so that describe can name an output; an
  // unknown one comes out as a question mark.
  CanvasOutput* presenter = nullptr;
  CanvasOutput* preview = nullptr;
  compositor::Result<> render_scene(const CanvasScene& scene, std::span<CanvasOutput* const> outputs) override {
    calls.push_back("scene " + describe(scene, outputs));
    return {};
  }
  compositor::Result<> render_canvas_frame(const CanvasScene& scene, std::span<CanvasOutput* const> outputs) override {
    calls.push_back("frame " + describe(scene, outputs));
    return {};
  }

 private:
  std::string describe(const CanvasScene& scene, std::span<CanvasOutput* const> outputs) {
    // The scene is named by its own holding flag, so a wrong scene shows even when the output is
    // right.
    std::string out = scene.holding ? "H ->" : "S ->";
    for (auto* o : outputs) out += o == presenter ? " presenter" : o == preview ? " preview" : " ?";
    return out;
  }
};

class NullOutput final : public CanvasOutput {
 public:
  compositor::Result<> render(const compositor::GpuContext*, compositor::gpu::GpuApi&, compositor::gpu::Texture,
                              std::uint32_t, std::uint32_t) override {
    return {};
  }
};

TEST(RenderFrameTest, TheRenderTable) {
  CanvasScene full;
  CanvasScene holding;
  holding.holding = true;
  NullOutput presenter, preview;
  struct Case {
    const char* name;
    bool s, h, with_presenter, acquired;
    std::vector<std::string> calls;
  };
  // The rule behind the rows: a full scene goes to the preview if its image was acquired, and to
  // the presenter as well unless a holding scene is there to take it. Paused therefore gives two
  // calls, the full scene first. Where a scene has no output left there is no call, and the
  // holding scene never reaches the preview.
  const Case cases[] = {
      {"live", true, false, true, true, {"scene S -> presenter preview"}},
      {"live, preview not acquired", true, false, true, false, {"scene S -> presenter"}},
      {"live draft-free, no presenter", true, false, false, true, {"scene S -> preview"}},
      {"paused, preview acquired", true, true, true, true, {"scene S -> preview", "frame H -> presenter"}},
      {"paused, preview not acquired", true, true, true, false, {"frame H -> presenter"}},
      {"draft without presenter", true, true, false, true, {"scene S -> preview"}},
      {"idle", false, true, true, false, {"frame H -> presenter"}},
      {"idle without presenter", false, true, false, false, {}},
      {"nothing", false, false, true, true, {}},
  };
  for (const Case& c : cases) {
    RecordingRenderer r;
    r.presenter = &presenter;
    r.preview = &preview;
    (void)render_frame(r, c.s ? &full : nullptr, c.h ? &holding : nullptr, c.with_presenter ? &presenter : nullptr,
                       c.acquired ? &preview : nullptr);
    EXPECT_EQ(r.calls, c.calls) << c.name;
  }
}

TEST(RenderLoopStatsTest, DebugForms) {
  EXPECT_EQ(window_stats_debug(std::nullopt), "None");
  // No two numbers within a struct are equal, so two fields swapped in the text would be noticed.
  EXPECT_EQ(window_stats_debug(compositor::WindowStats{3, 1, 0, 2}),
            "Some(WindowStats { presented: 3, occluded: 1, timeout: 0, reconfigured: 2 })");
  EXPECT_EQ(frame_stats_debug(compositor::FrameStats{7, 0, 1, 2, true, 3, 4}),
            "FrameStats { quads: 7, layer_quads: 0, blur_jobs: 1, canvas_passes: 2, animating: true, "
            "uploads_staged: 3, uploads_fallback: 4 }");
}

}  // namespace
}  // namespace brelvano::app
