#pragma once

// A render loop run on the test's own thread over a fake GPU and a clock that moves only
// when the loop sleeps or waits: the fakes the loop tests share.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "../../../compositor/tests/support/fake_gpu.hpp"
#include "../../runtime/canvas/frame_render.hpp"
#include "../../runtime/canvas/render_loop.hpp"

namespace brelvano::app::testing {

using namespace std::chrono_literals;
using compositor::CanvasOutput;
using compositor::CanvasScene;
using Clock = std::chrono::steady_clock;

// Time that moves only when the loop sleeps or waits, or when an output says a
// frame took long. `hook` runs at every sleep and idle wait, so a test can
// look, send commands and stop the loop there.
class FakeClock final : public RenderClock {
 public:
  time_point t = time_point{} + 1000s;
  std::vector<time_point> sleeps;  // deadlines slept to
  int idle_waits = 0;
  std::function<void()> hook;

  time_point now() override { return t; }
  void sleep_until(time_point deadline) override {
    sleeps.push_back(deadline);
    if (deadline > t) t = deadline;
    if (hook) hook();
  }
  std::optional<CanvasCommand> wait_command(core::Receiver<CanvasCommand>& commands, time_point deadline,
                                            core::RecvStatus& status) override {
    ++idle_waits;
    if (hook) hook();
    // A frame stored before or during the hook ends the wait at once, as in the program.
    auto command = commands.recv_until_woken(Clock::now(), &status);
    if (command || status == core::RecvStatus::disconnected || status == core::RecvStatus::woken) return command;
    t = deadline;
    status = core::RecvStatus::timeout;
    return std::nullopt;
  }
};

class FakeDevice final : public RenderDevice {
 public:
  // `resets`: how many of the next checks report a context reset.
  FakeDevice(compositor::testing::FakeGpu& gpu, int& resets) : gpu_(gpu), resets_(resets) {}
  compositor::gpu::GpuApi& api() override { return gpu_; }
  std::shared_ptr<const compositor::GpuContext> gpu() const override { return nullptr; }
  bool check_reset() override {
    if (resets_ == 0) return false;
    --resets_;
    return true;
  }

 private:
  compositor::testing::FakeGpu& gpu_;
  int& resets_;
};

// The Presenter's window surface, counting what it is asked.
struct SurfaceLog {
  int acquires = 0;
  int presents = 0;
  std::uint64_t exposures = 0;  // what the window system asked again
  int lost = 0;                 // how many of the next acquires find the surface lost
  int occluded = 0;             // or the window occluded
  std::function<void()> on_present;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> configured;
};
class FakeSurface final : public compositor::PresentSurface {
 public:
  explicit FakeSurface(std::shared_ptr<SurfaceLog> log) : log_(std::move(log)) {}
  compositor::SurfaceCapabilities capabilities() const override {
    return {{"bgra8unorm"}, {"opaque"}, {compositor::PresentMode::Fifo}};
  }
  void configure(const compositor::SurfaceConfig& c) override { log_->configured.emplace_back(c.width, c.height); }
  compositor::SurfaceAcquire acquire() override {
    ++log_->acquires;
    if (log_->lost > 0) {
      --log_->lost;
      return {compositor::SurfaceStatus::Lost, {}};
    }
    if (log_->occluded > 0) {
      --log_->occluded;
      return {compositor::SurfaceStatus::Occluded, {}};
    }
    return {};
  }
  bool encodes_srgb() const override { return false; }
  void present() override {
    ++log_->presents;
    if (log_->on_present) log_->on_present();
  }
  std::optional<std::uint64_t> exposures() const override { return log_->exposures; }

 private:
  std::shared_ptr<SurfaceLog> log_;
};

inline std::unique_ptr<compositor::PresentTarget> fake_target(const std::shared_ptr<SurfaceLog>& log) {
  auto target = compositor::PresentTarget::create(std::make_unique<FakeSurface>(log), 1280, 720, false);
  EXPECT_TRUE(target.has_value());
  return std::move(*target);
}

struct PreviewLog {
  int renders = 0;
  int placements = 0;
  bool acquire = true;
  bool needs_redraw = false;
  bool occluded = false;  // nobody can see it: its surface gives no image
  int acquires = 0;
  std::chrono::milliseconds cost{0};  // how long each render takes
};
class FakePreview final : public CanvasPreview {
 public:
  FakePreview(std::shared_ptr<PreviewLog> log, FakeClock& clock) : log_(std::move(log)), clock_(clock) {}
  void apply_placement(const std::optional<core::PreviewViewGeometry>&) override { ++log_->placements; }
  void set_frame_input(PreviewFrameInput) override {}
  bool acquire_surface_frame() override {
    ++log_->acquires;
    return log_->acquire && !log_->occluded;
  }
  bool needs_redraw() const override { return std::exchange(log_->needs_redraw, false); }
  bool occluded() const override { return log_->occluded; }
  compositor::Result<> render(const compositor::GpuContext*, compositor::gpu::GpuApi&, compositor::gpu::Texture,
                              std::uint32_t, std::uint32_t) override {
    ++log_->renders;
    clock_.t += std::exchange(log_->cost, std::chrono::milliseconds{0});
    return {};
  }

 private:
  std::shared_ptr<PreviewLog> log_;
  FakeClock& clock_;
};

class RecordingEvents final : public CanvasEvents {
 public:
  std::vector<std::string> sent;
  void source_state_changed(const core::SessionSource& s) override {
    sent.push_back("source " + std::to_string(s.id));
  }
  void session_state_changed(const SessionState&) override { sent.push_back("session"); }
  void toast(const Toast& t) override { sent.push_back("toast " + t.message); }
};

// A frame of w × h pixels, every byte `value`.
inline capture::Frame frame_of(std::uint32_t w, std::uint32_t h, std::uint8_t value = 0) {
  capture::Frame frame;
  frame.width = w;
  frame.height = h;
  frame.stride = w * 4;
  auto pixels = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[std::size_t{w} * h * 4]);
  std::fill(pixels.get(), pixels.get() + std::size_t{w} * h * 4, value);
  frame.pixels = std::move(pixels);
  return frame;
}

// The shared state of a small program around one loop, run on the test's thread.
struct LoopFixture {
  compositor::testing::FakeGpu gpu;
  int context_resets = 0;  // the next checks that report a reset
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<SessionCell> session = std::make_shared<SessionCell>(core::new_session(1280, 720));
  std::shared_ptr<SettingsCell> settings = std::make_shared<SettingsCell>();
  std::shared_ptr<Guarded<FramesMap>> frames = std::make_shared<Guarded<FramesMap>>();
  std::shared_ptr<Guarded<RelatedFramesMap>> related = std::make_shared<Guarded<RelatedFramesMap>>();
  std::shared_ptr<CanvasShared> shared = std::make_shared<CanvasShared>();
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  core::Sender<CanvasCommand> commands;
  // The application's start instant: ink times count from it.
  std::shared_ptr<Guarded<Clock::time_point>> started_at = std::make_shared<Guarded<Clock::time_point>>(clock->t);
  RenderStart start;

  LoopFixture() {
    auto [tx, rx] = core::make_channel<CanvasCommand>();
    commands = std::move(tx);
    start.sync = {session, frames, related, events};
    start.settings = settings;
    start.started_at = started_at;
    start.shared = shared;
    start.hit_list = [] { return PointerHitList{}; };
    start.spawn_theme_loader = [](std::function<void()>) { return false; };
    start.commands = std::move(rx);
    start.device = [this]() -> compositor::Result<std::unique_ptr<RenderDevice>> {
      return std::make_unique<FakeDevice>(gpu, context_resets);
    };
    start.width = 1280;
    start.height = 720;
    start.clock = clock;
  }
  void set_status(core::SessionStatus status) {
    std::lock_guard lock(session->lock);
    session->value.status = status;
  }
  void place_preview(bool visible = true) {
    std::lock_guard lock(shared->placement.lock);
    shared->placement.value = core::PreviewPlacement{{10, 20, 640, 360}, core::Rect{10, 20, 640, 360}, 1.0f, visible, {}};
    shared->placement_generation.fetch_add(1);
  }
  // A source of the session with its frame slot; returns the slot.
  capture::SharedFrameSlot add_source_slot(std::uint64_t window = 7) {
    std::uint32_t id = 0;
    {
      std::lock_guard lock(session->lock);
      id = *core::add_session_source(session->value, window, "App", "Title", {}, std::nullopt);
    }
    auto slot = std::make_shared<capture::FrameSlot>();
    std::lock_guard lock(frames->lock);
    frames->value[id] = slot;
    return slot;
  }
  void run() { canvas_render_loop(std::move(start)); }
};

}  // namespace brelvano::app::testing
