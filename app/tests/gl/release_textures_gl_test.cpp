// The render loop on a real GL context, where the software rasteriser has frames copied
// by the upload worker: releasing the source textures waits for the worker's copies, so
// no copy still on its way brings a texture back after the reply.

#include <gtest/gtest.h>

#include <functional>

#include "../runtime/canvas/render_loop.hpp"
#include "brelvano/capture/frame_slot.hpp"
#include "support/log_capture.hpp"

namespace brelvano::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Real time for the frames, with a look at the loop at every sleep and idle wait.
class HookedClock final : public RenderClock {
 public:
  std::function<void()> hook;
  time_point now() override { return Clock::now(); }
  void sleep_until(time_point deadline) override {
    if (hook) hook();
    std::this_thread::sleep_until(deadline);
  }
  std::optional<CanvasCommand> wait_command(core::Receiver<CanvasCommand>& commands, time_point deadline,
                                            core::RecvStatus& status) override {
    if (hook) hook();
    return commands.recv_until(deadline, &status);
  }
};

capture::Frame frame_of(std::uint32_t w, std::uint32_t h, std::uint8_t value) {
  capture::Frame frame;
  frame.width = w;
  frame.height = h;
  frame.stride = w * 4;
  auto pixels = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[std::size_t{w} * h * 4]);
  std::fill(pixels.get(), pixels.get() + std::size_t{w} * h * 4, value);
  frame.pixels = std::move(pixels);
  return frame;
}

TEST(ReleaseSourceTexturesGl, WithTheUploadWorkerNoTextureOutlivesTheReply) {
  auto gpu = compositor::create_gpu_context(compositor::DisplayPlatform::Surfaceless);
  if (!gpu) GTEST_SKIP() << "no headless GL: " << gpu.error().message();
  {
    auto probe = gl_render_device(*gpu)();
    ASSERT_TRUE(probe) << probe.error().message();
    if (!(*probe)->api().prefers_direct_upload()) GTEST_SKIP() << "this driver uploads on the render thread";
  }
  testing::LogCapture logs;
  auto session = std::make_shared<SessionCell>(core::new_session(1280, 720));
  auto frames = std::make_shared<Guarded<FramesMap>>();
  auto shared = std::make_shared<CanvasShared>();
  auto clock = std::make_shared<HookedClock>();
  auto [commands, receiver] = core::make_channel<CanvasCommand>();
  std::uint32_t id = 0;
  auto slot = std::make_shared<capture::FrameSlot>();
  {
    std::lock_guard lock(session->lock);
    id = *core::add_session_source(session->value, 7, "App", "Title", {}, std::nullopt);
    session->value.status = core::SessionStatus::Live;
  }
  frames->value[id] = slot;
  slot->store(frame_of(1920, 1080, 40));

  RenderStart start;
  start.sync = {session, frames, std::make_shared<Guarded<RelatedFramesMap>>(), nullptr};
  start.settings = std::make_shared<SettingsCell>();
  start.started_at = std::make_shared<Guarded<Clock::time_point>>(Clock::now());
  start.shared = shared;
  start.hit_list = [] { return PointerHitList{}; };
  start.spawn_theme_loader = [](std::function<void()>) { return false; };
  start.commands = std::move(receiver);
  start.device = gl_render_device(*gpu);
  start.width = 1280;
  start.height = 720;
  start.clock = clock;

  // On the render thread, between its turns: once the texture exists, keep new frames
  // coming for a few turns (the worker has one in hand), then end the session as a
  // teardown does and ask for the release.
  enum class Step { Uploading, Feeding, Released, Watching, Done };
  Step step = Step::Uploading;
  int turns = 0;
  std::optional<core::Receiver<CanvasReply>> replies;
  bool answered = false;
  std::uint32_t textures_at_reply = 99;
  int turns_watched = 0;
  std::uint32_t most_after = 0;
  const auto deadline = Clock::now() + 60s;
  clock->hook = [&] {
    const std::uint32_t textures = shared->source_textures.load();
    if (Clock::now() > deadline) step = Step::Done;
    switch (step) {
      case Step::Uploading:
        if (textures == 1) step = Step::Feeding;
        slot->store(frame_of(1920, 1080, 40));
        break;
      case Step::Feeding:
        slot->store(frame_of(1920, 1080, static_cast<std::uint8_t>(80 + turns)));
        if (++turns == 3) {
          {
            std::lock_guard lock(frames->lock);
            frames->value.clear();
          }
          {
            std::lock_guard lock(session->lock);
            session->value = core::new_session(1280, 720);
          }
          auto [tx, rx] = core::make_channel<CanvasReply>();
          replies.emplace(std::move(rx));
          (void)commands.send(canvas_command::ReleaseSourceTextures{std::move(tx)});
          step = Step::Released;
        }
        break;
      case Step::Released:
        // The turn that took the command has drawn its frame by now.
        if (replies->try_recv()) {
          answered = true;
          textures_at_reply = textures;
          step = Step::Watching;
        }
        break;
      case Step::Watching:
        most_after = std::max(most_after, textures);
        if (++turns_watched == 10) step = Step::Done;
        break;
      case Step::Done:
        (void)commands.send(canvas_command::Stop{});
        break;
    }
  };
  canvas_render_loop(std::move(start));

  EXPECT_TRUE(logs.matching("frames upload on the render thread").empty()) << "the upload worker ran";
  ASSERT_TRUE(answered) << "no reply to the release";
  EXPECT_EQ(logs.matching("render thread: old source textures dropped").size(), 1u);
  EXPECT_EQ(textures_at_reply, 0u);
  EXPECT_EQ(turns_watched, 10);
  EXPECT_EQ(most_after, 0u) << "a copy still on its way brought a texture back";
}

}  // namespace
}  // namespace brelvano::app
