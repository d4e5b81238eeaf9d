// Studio's steady ink traffic against a render thread that draws the session all the while:
// one stroke grows by 60 ink_points calls a second of 10 points each for 30 s, and every
// point arrives, in order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../../compositor/tests/support/fake_gpu.hpp"
#include "../runtime/canvas/render_loop.hpp"
#include "command_test_support.hpp"

namespace brelvano::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Hands the render loop a GPU owned by the test. It keeps only a reference, so the GPU has to
// outlive the render thread, which the join ensures. The null context means there is no real
// device behind it.
class FakeDevice final : public RenderDevice {
 public:
  explicit FakeDevice(compositor::testing::FakeGpu& gpu) : gpu_(gpu) {}
  compositor::gpu::GpuApi& api() override { return gpu_; }
  std::shared_ptr<const compositor::GpuContext> gpu() const override { return nullptr; }

 private:
  compositor::testing::FakeGpu& gpu_;
};

// Counts presents and does nothing else. The surface is moved into the render thread, so the
// counter is shared with the test, and atomic because both threads use it.
class CountingSurface final : public compositor::PresentSurface {
 public:
  explicit CountingSurface(std::shared_ptr<std::atomic<int>> presents) : presents_(std::move(presents)) {}
  compositor::SurfaceCapabilities capabilities() const override {
    return {{"bgra8unorm"}, {"opaque"}, {compositor::PresentMode::Fifo}};
  }
  void configure(const compositor::SurfaceConfig&) override {}
  compositor::SurfaceAcquire acquire() override { return {}; }
  bool encodes_srgb() const override { return false; }
  void present() override { presents_->fetch_add(1); }

 private:
  std::shared_ptr<std::atomic<int>> presents_;
};

class NoEvents final : public CanvasEvents {
 public:
  void source_state_changed(const core::SessionSource&) override {}
  void session_state_changed(const SessionState&) override {}
  void toast(const Toast&) override {}
};

TEST(InkLoad, ThirtySecondsOfPointBatchesKeepEveryPointInOrderWhileTheCanvasDraws) {
  testing::FakeDispatchHost host;
  host.state = testing::make_state();
  {
    // The lock is released at the end of this block, before the render thread and the commands
    // need it.
    std::lock_guard lock(host.state->session->lock);
    auto& session = host.state->session->value;
    session.status = core::SessionStatus::Live;
    (void)core::add_session_source(session, 100, "App", "Title", {}, std::nullopt);
    (void)core::add_session_source(session, 101, "App", "Title", {}, std::nullopt);
  }
  compositor::testing::FakeGpu gpu;
  auto presents = std::make_shared<std::atomic<int>>(0);
  auto [tx, rx] = core::make_channel<CanvasCommand>();
  RenderStart start = render_start_for(*host.state, std::make_shared<NoEvents>());
  start.commands = std::move(rx);
  start.hit_list = [] { return PointerHitList{}; };
  // Returning false without running the function means that no theme is loaded.
  start.spawn_theme_loader = [](std::function<void()>) { return false; };
  start.device = [&gpu]() -> compositor::Result<std::unique_ptr<RenderDevice>> {
    return std::make_unique<FakeDevice>(gpu);
  };
  auto target = compositor::PresentTarget::create(std::make_unique<CountingSurface>(presents), 1280, 720, false);
  // Checked before the thread starts, while leaving the test early is still harmless.
  ASSERT_TRUE(target.has_value());
  start.presenter = std::move(*target);
  start.width = 1280;
  start.height = 720;
  // The lambda is mutable because the start data is moved out of its capture; a const capture
  // could not be moved from.
  std::thread render([start = std::move(start)]() mutable { canvas_render_loop(std::move(start)); });

  const auto begun = testing::call(host, "ink_begin", R"({"point":{"x":0.01,"y":0.01,"pressure":0.5,"t":0},"persistent":false})");
  ASSERT_TRUE(begun.ok) << begun.text;
  // 1800 calls of 10 points give 18000, or 18001 with the first point. That stays below the 20000
  // point cap, so nothing may be dropped.
  constexpr int kCalls = 60 * 30;
  constexpr int kPerCall = 10;
  auto next = Clock::now();
  int failures = 0;
  for (int call = 0; call < kCalls; ++call) {
    nlohmann::json points = nlohmann::json::array();
    for (int i = 0; i < kPerCall; ++i) {
      // Numbers the points across all calls: in call 2 the point with i = 3 has n = 23 and is sent
      // with t = 24, which is also its index in the stroke.
      const int n = call * kPerCall + i;
      // x walks across the canvas; t carries the point's number so that order can be read back.
      points.push_back({{"x", (n % 1000) / 1000.0}, {"y", 0.5}, {"pressure", 0.5}, {"t", n + 1}});
    }
    const auto answer = testing::call(host, "ink_points", nlohmann::json{{"stroke", std::stoul(begun.text)}, {"points", points}});
    // Counted rather than asserted, because leaving the test here would destroy a thread that has
    // not been joined.
    if (answer.text != "null") ++failures;
    // The deadline moves on by 16666 microseconds from the previous deadline and not from now, so
    // the time a call takes does not lengthen the interval.
    next += std::chrono::microseconds(1'000'000 / 60);
    std::this_thread::sleep_until(next);  // a late call is not caught up with a burst
  }
  (void)tx.send(canvas_command::Stop{});
  // The loop has ended after this, so the present count is final and the GPU can go out of scope.
  render.join();

  EXPECT_EQ(failures, 0);
  EXPECT_GT(presents->load(), 0) << "the render thread never drew";
  std::lock_guard lock(host.state->session->lock);
  const auto& strokes = host.state->session->value.ink.strokes;
  ASSERT_EQ(strokes.size(), 1u);
  const auto& points = strokes[0].points;
  // The extra one is the point from ink_begin, at index 0 with t = 0, which is why the loop below
  // starts at 1.
  ASSERT_EQ(points.size(), 1u + kCalls * kPerCall);
  for (std::size_t i = 1; i < points.size(); ++i) {
    // Sent in milliseconds and stored in seconds, so point i reads i / 1000. A lost, repeated or
    // swapped point shows up at its first index.
    ASSERT_FLOAT_EQ(points[i].t, static_cast<float>(i) / 1000.0f) << "point " << i;
  }
}

}  // namespace
}  // namespace brelvano::app
