/*
 * Runs the canvas handle's close, release, detach and drop paths against a fake window host and a
 * real thread that answers commands in place of the renderer. The thread and the host write to one
 * shared log, so comparing that log checks what happened and also in which order across threads.
 * The thread leaves its loop on a Stop command or once the command channel has no sender left, and
 * both exits log "thread: ended". Timed cases measure with the steady clock whether a call waited
 * for a reply, ran to its deadline or returned at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../runtime/canvas/canvas.hpp"
#include "support/fake_window_host.hpp"
#include "support/log_capture.hpp"

namespace brelvano::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeWindowHost;

// A stand-in for the render thread: it serves the handle's commands as the real
// loop does (Stop ends it, replies are sent at once unless told to stay silent)
// and records what it saw into the host's log.
struct FakeRenderThread {
  bool silent = false;  // never answers a reply-carrying command
};

// Without `presenting` the canvas has no window and no view, which is how these cases model a
// draft. The caller must close or drop the result, since its thread runs until then.
Canvas make_canvas(const std::shared_ptr<FakeWindowHost>& host, bool presenting,
                   FakeRenderThread behaviour = {}) {
  auto [tx, rx] = core::make_channel<CanvasCommand>();
  Canvas canvas;
  canvas.host = host;
  canvas.commands = std::move(tx);
  canvas.id = take_canvas_id();
  if (presenting) {
    canvas.presenter = PresenterWindow{FakeWindowHost::named("presenter")};
    canvas.presenter_view = NativeView{FakeWindowHost::named("layer")};
  }
  // The closure holds the receiver through a shared pointer, so it stays copyable even if the
  // receiver can only be moved. It also owns a share of the host, so a thread that outlives its
  // canvas can still log.
  auto thread = base::spawn_thread(
      "canvas-render", base::kWorkerStackSize,
      [rx = std::make_shared<core::Receiver<CanvasCommand>>(std::move(rx)), host, behaviour] {
        // Silence means keeping the reply sender alive. Destroying it would close the reply
        // channel, and the waiting side could then return early instead of reaching its deadline.
        std::vector<core::Sender<CanvasReply>> unanswered;
        while (auto command = rx->recv()) {
          if (std::holds_alternative<canvas_command::Stop>(*command)) {
            host->record("thread: stop");
            break;
          }
          if (auto* d = std::get_if<canvas_command::DetachPresenter>(&*command)) {
            host->record("thread: detach");
            if (behaviour.silent) unanswered.push_back(std::move(d->reply));
            else (void)d->reply.send({});
          }
          if (auto* r = std::get_if<canvas_command::ReleaseSourceTextures>(&*command)) {
            host->record("thread: release");
            if (behaviour.silent) unanswered.push_back(std::move(r->reply));
            else (void)r->reply.send({});
          }
        }
        // A log with this entry but no "thread: stop" before it shows that the channel closed
        // without a Stop.
        host->record("thread: ended");
      });
  EXPECT_TRUE(thread.has_value());
  canvas.render_thread = std::move(*thread);
  return canvas;
}

TEST(CloseCanvasTest, StopsJoinsRemovesTheViewAndPreviewThenDestroysTheWindow) {
  auto host = std::make_shared<FakeWindowHost>();
  testing::LogCapture logs;
  close_canvas(make_canvas(host, /*presenting=*/true));
  // The thread has ended before anything it might draw to is taken away, and the view goes before
  // the window that holds it.
  EXPECT_EQ(host->log(), (std::vector<std::string>{"thread: stop", "thread: ended", "remove view layer",
                                                   "tear down preview", "destroy window presenter"}));
  EXPECT_TRUE(logs.matching("destroy canvas window").empty());
}

TEST(CloseCanvasTest, ADraftTearsDownOnlyThePreview) {
  auto host = std::make_shared<FakeWindowHost>();
  testing::LogCapture logs;
  close_canvas(make_canvas(host, /*presenting=*/false));
  EXPECT_EQ(host->log(),
            (std::vector<std::string>{"thread: stop", "thread: ended", "tear down preview"}));
  EXPECT_TRUE(logs.messages().empty());
}

// Both canvases share one host and so one preview. Closing the older must leave the preview to the
// newer: the count is 0 after the first close and 1 after the second, while the older's own window
// is still destroyed.
TEST(CloseCanvasTest, AnOlderCanvasLeavesTheNewerPreview) {
  auto host = std::make_shared<FakeWindowHost>();
  Canvas older = make_canvas(host, true);
  Canvas newer = make_canvas(host, false);
  close_canvas(std::move(older));
  const auto log = host->log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "tear down preview"), 0);
  EXPECT_EQ(std::count(log.begin(), log.end(), "destroy window presenter"), 1);
  close_canvas(std::move(newer));
  const auto after = host->log();
  EXPECT_EQ(std::count(after.begin(), after.end(), "tear down preview"), 1);
}

TEST(CloseCanvasTest, AnEndedMainLoopAndARefusedDestroyAreNoErrors) {
  auto host = std::make_shared<FakeWindowHost>();
  host->main_loop_ended = true;
  host->destroy_error = CanvasError(CanvasErrorKind::window, "no such window");
  testing::LogCapture logs;
  close_canvas(make_canvas(host, true));
  // One refused post stands where the view removal and the preview teardown would be, as both need
  // the main loop. The window is still destroyed, and its error ends up as a single log line.
  EXPECT_EQ(host->log(), (std::vector<std::string>{"thread: stop", "thread: ended", "post refused",
                                                   "destroy window presenter"}));
  EXPECT_EQ(logs.matching("destroy canvas window: no such window").size(), 1u);
}

// Two log entries, the stop and the end, show that the loop was left before the close begins, so
// the close finds a thread with nothing more to answer.
TEST(CloseCanvasTest, AThreadThatEndedAlreadyIsJoinedAtOnce) {
  auto host = std::make_shared<FakeWindowHost>();
  Canvas canvas = make_canvas(host, false);
  (void)canvas.commands.send(canvas_command::Stop{});
  while (host->log().size() < 2) std::this_thread::sleep_for(1ms);
  const auto start = std::chrono::steady_clock::now();
  close_canvas(std::move(canvas));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(ReleaseSourceTexturesTest, WaitsForTheReply) {
  auto host = std::make_shared<FakeWindowHost>();
  testing::LogCapture logs;
  Canvas canvas = make_canvas(host, false);
  release_source_textures(canvas);
  // The thread logs before it replies, so a call that waited for the reply is sure to find this
  // entry.
  EXPECT_EQ(host->log().front(), "thread: release");
  EXPECT_TRUE(logs.messages().empty());
  close_canvas(std::move(canvas));
}

TEST(ReleaseSourceTexturesTest, ASilentThreadGivesExactlyOneWarningAfterTheDeadline) {
  auto host = std::make_shared<FakeWindowHost>();
  testing::LogCapture logs;
  Canvas canvas = make_canvas(host, false, {.silent = true});
  const auto start = std::chrono::steady_clock::now();
  release_source_textures(canvas, 300ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(logs.matching("canvas render thread did not drop the old source textures in time").size(), 1u);
  close_canvas(std::move(canvas));
  // Counted again after the close, which must not add a second warning for the same silent thread.
  EXPECT_EQ(logs.matching("did not drop").size(), 1u);
}

TEST(ReleaseSourceTexturesTest, AnEndedThreadReturnsAtOnceWithoutWarning) {
  auto host = std::make_shared<FakeWindowHost>();
  testing::LogCapture logs;
  Canvas canvas = make_canvas(host, false);
  (void)canvas.commands.send(canvas_command::Stop{});
  canvas.render_thread->join();
  canvas.render_thread.reset();
  const auto start = std::chrono::steady_clock::now();
  release_source_textures(canvas);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(logs.messages().empty());
}

// The receiver stays in the test with no thread behind it, so a command sent by mistake would
// still be queued for `try_recv` to find.
TEST(DetachPresenterTest, WithoutAPresenterNothingIsSent) {
  auto [tx, rx] = core::make_channel<CanvasCommand>();
  Canvas canvas;
  canvas.commands = std::move(tx);
  EXPECT_FALSE(detach_presenter_window(canvas).has_value());
  EXPECT_FALSE(rx.try_recv().has_value());
}

TEST(DetachPresenterTest, TheDraftGoesOnAndTheWindowIsDestroyedAfterTheReply) {
  auto host = std::make_shared<FakeWindowHost>();
  Canvas canvas = make_canvas(host, true);
  auto detached = detach_presenter_window(canvas);
  ASSERT_TRUE(detached.has_value());
  // The window and view have moved into the returned value, so the later close cannot destroy them
  // again; the final count of 1 confirms it.
  EXPECT_FALSE(canvas.presenter.has_value());
  EXPECT_FALSE(canvas.presenter_view.has_value());
  destroy_detached_presenter(std::move(*detached));
  EXPECT_EQ(host->log(), (std::vector<std::string>{"thread: detach", "remove view layer",
                                                   "destroy window presenter"}));
  close_canvas(std::move(canvas));
  const auto log = host->log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "destroy window presenter"), 1);
}

// The loop ended on Stop, so the detach command can never be answered. The call must notice that
// and still hand over the window for destruction.
TEST(DetachPresenterTest, AfterTheThreadEndedTheWaitReturnsAtOnce) {
  auto host = std::make_shared<FakeWindowHost>();
  Canvas canvas = make_canvas(host, true);
  (void)canvas.commands.send(canvas_command::Stop{});
  canvas.render_thread->join();
  auto detached = detach_presenter_window(canvas);
  ASSERT_TRUE(detached.has_value());
  destroy_detached_presenter(std::move(*detached));
  const auto log = host->log();
  EXPECT_EQ(log.back(), "destroy window presenter");
}

TEST(DropCanvasTest, NeverBlocksNorDestroysTheWindowAndTheThreadEndsByItself) {
  auto host = std::make_shared<FakeWindowHost>();
  {
    // The canvas moves into an inner block so that its destructor runs inside the timed span.
    // Dropping it closes the command channel, which ends the thread without a Stop and without a
    // join.
    Canvas canvas = make_canvas(host, true);
    const auto start = std::chrono::steady_clock::now();
    { Canvas dropped = std::move(canvas); }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
  }
  // Nothing joins the thread here, so the test polls for its last entry. The 5 s limit turns a
  // thread that never ends into a failed comparison instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (host->log().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(host->log(), (std::vector<std::string>{"thread: ended"}));
}

}  // namespace
}  // namespace brelvano::app
