#include <gtest/gtest.h>

#include <functional>

#include "support/log_capture.hpp"
#include "support/render_loop_fixture.hpp"

namespace brelvano::app {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using compositor::CanvasOutput;
using compositor::CanvasScene;
using Clock = std::chrono::steady_clock;

TEST(RenderLoopPacingTest, DeadlinesAdvanceByOnePeriodAndALateFrameIsNeverCaughtUp) {
  LoopFixture f;
  f.set_status(core::SessionStatus::Live);
  auto preview = std::make_shared<PreviewLog>();
  f.start.preview = std::make_unique<FakePreview>(preview, *f.clock);
  f.clock->hook = [&] {
    if (preview->renders == 3) preview->cost = 50ms;  // the fourth frame is late
    if (preview->renders == 6) (void)f.commands.send(canvas_command::Stop{});
  };
  const auto start = f.clock->t;
  f.run();
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 30.0));
  ASSERT_EQ(f.clock->sleeps.size(), 5u);  // the late frame is followed at once
  EXPECT_EQ(f.clock->sleeps[0], start + period);
  EXPECT_EQ(f.clock->sleeps[1], start + 2 * period);
  EXPECT_EQ(f.clock->sleeps[2], start + 3 * period);
  // Frame 4 ended 50 ms after its start at 3 periods: the deadline restarts there.
  const auto late_end = start + 3 * period + 50ms;
  EXPECT_EQ(f.clock->sleeps[3], late_end + period);
  EXPECT_EQ(f.clock->sleeps[4], late_end + 2 * period);
}

TEST(RenderLoopIdleTest, FifteenMoreFramesAfterTheLastChangeThenWaitsOfAHundredMilliseconds) {
  LoopFixture f;
  auto surface = std::make_shared<SurfaceLog>();
  f.start.presenter = fake_target(surface);
  int frames_at_change = -1;
  Clock::time_point changed_at{};
  std::vector<Clock::time_point> waits;
  f.clock->hook = [&] {
    if (f.clock->idle_waits == 0) return;
    waits.push_back(f.clock->t);
    if (f.clock->idle_waits == 3 && frames_at_change < 0) {
      EXPECT_EQ(surface->acquires, 16);  // the first frame and 15 more
      frames_at_change = surface->acquires;
      changed_at = f.clock->t;
      std::unique_lock lock(f.settings->lock);
      f.settings->value.canvasTheme.cornerRadius += 4.0f;
    }
    if (f.clock->idle_waits == 6) (void)f.commands.send(canvas_command::Stop{});
  };
  f.run();
  EXPECT_EQ(surface->acquires, frames_at_change + 16);
  ASSERT_GE(waits.size(), 3u);
  EXPECT_EQ(waits[1] - waits[0], 100ms);  // no frames between idle waits
}

TEST(RenderLoopIdleTest, ClosingEverySenderEndsAnIdleWaitAtOnce) {
  LoopFixture f;
  f.start.presenter = fake_target(std::make_shared<SurfaceLog>());
  testing::LogCapture logs;
  f.clock->hook = [&] {
    if (f.clock->idle_waits == 1) f.commands = core::Sender<CanvasCommand>{};
  };
  f.run();
  EXPECT_EQ(f.clock->idle_waits, 1);
  EXPECT_EQ(logs.matching("canvas render thread stopped after 16 frames (0 preview)").size(), 1u);
}

TEST(RenderLoopCommandsTest, AResizeBeforeAttachReachesTheLaterTargetAndZeroSizesNever) {
  LoopFixture f;
  f.set_status(core::SessionStatus::Live);
  auto surface = std::make_shared<SurfaceLog>();
  int frame = 0;
  f.clock->hook = [&] {
    ++frame;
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
  EXPECT_EQ(surface->configured.back(), (std::pair<std::uint32_t, std::uint32_t>{1600, 900}));
  for (const auto& [w, h] : surface->configured) EXPECT_TRUE(w != 0 && h != 0);
}

TEST(RenderLoopCommandsTest, DetachAndAttachKeepTheCountersAndAnswer) {
  LoopFixture f;
  f.set_status(core::SessionStatus::Live);
  testing::LogCapture logs;
  auto preview = std::make_shared<PreviewLog>();
  f.start.preview = std::make_unique<FakePreview>(preview, *f.clock);
  f.start.presenter = fake_target(std::make_shared<SurfaceLog>());
  auto [reply, replies] = core::make_channel<CanvasReply>();
  int frame = 0;
  f.clock->hook = [&] {
    ++frame;
    if (frame == 2) (void)f.commands.send(canvas_command::DetachPresenter{std::move(reply)});
    if (frame == 3) {
      EXPECT_TRUE(replies.try_recv().has_value());
      (void)f.commands.send(canvas_command::AttachPresenter{fake_target(std::make_shared<SurfaceLog>())});
    }
    if (frame == 4) (void)f.commands.send(canvas_command::Stop{});
  };
  f.run();
  EXPECT_EQ(logs.matching("render thread: Brelvano Presenter detached").size(), 1u);
  EXPECT_EQ(logs.matching("render thread: Brelvano Presenter attached").size(), 1u);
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
  f.frames->value[id] = slot;
  slot->store(frame_of(64, 48));
  const auto source_textures = [&] {
    return std::count_if(f.gpu.textures.begin(), f.gpu.textures.end(),
                         [](const auto& t) { return t.second.label == "source-frame"; });
  };
  auto [reply, replies] = core::make_channel<CanvasReply>();
  int frame = 0;
  f.clock->hook = [&] {
    ++frame;
    if (frame == 1) {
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
  EXPECT_NE(lines[3].find(" }; 0 turns skipped"), std::string::npos) << lines[3];
}

TEST(RenderLoopPreviewTest, APendingPreviewArrivesLateAndAnErrorIsLoggedOnce) {
  LoopFixture f;
  f.set_status(core::SessionStatus::Draft);
  f.place_preview();
  testing::LogCapture logs;
  auto [tx, rx] = core::make_channel<PreviewDelivery>();
  f.start.preview = std::move(rx);
  auto preview = std::make_shared<PreviewLog>();
  int frame = 0;
  f.clock->hook = [&] {
    ++frame;
    if (frame == 2) (void)tx.send(PreviewDelivery{std::make_unique<FakePreview>(preview, *f.clock)});
    if (frame == 5) (void)f.commands.send(canvas_command::Stop{});
  };
  f.run();
  EXPECT_EQ(logs.matching("canvas render thread started (1280x720, presenter: false, native preview: false, pending)").size(),
            1u);
  EXPECT_EQ(logs.matching("native Studio preview ready (late)").size(), 1u);
  EXPECT_EQ(preview->placements, 1);
  EXPECT_GE(preview->renders, 2);

  LoopFixture g;
  auto [etx, erx] = core::make_channel<PreviewDelivery>();
  (void)etx.send(PreviewDelivery{std::unexpected(std::string("no visual"))});
  g.start.preview = std::move(erx);
  g.clock->hook = [&] { (void)g.commands.send(canvas_command::Stop{}); };
  g.run();
  EXPECT_EQ(logs.matching("native preview unavailable: no visual").size(), 1u);
}

// The render table, over a renderer that records which scene went where.
class RecordingRenderer final : public SceneRenderer {
 public:
  std::vector<std::string> calls;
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
  EXPECT_EQ(window_stats_debug(compositor::WindowStats{3, 1, 0, 2}),
            "Some(WindowStats { presented: 3, occluded: 1, timeout: 0, reconfigured: 2 })");
  EXPECT_EQ(frame_stats_debug(compositor::FrameStats{7, 0, 1, 2, true, 3, 4}),
            "FrameStats { quads: 7, layer_quads: 0, blur_jobs: 1, canvas_passes: 2, animating: true, "
            "uploads_staged: 3, uploads_fallback: 4 }");
}

}  // namespace
}  // namespace brelvano::app
