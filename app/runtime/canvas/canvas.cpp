#include "canvas.hpp"

#include <atomic>
#include <utility>

#include "brelvano/app/logging.hpp"
#include "log.hpp"

namespace brelvano::app {
namespace {

std::atomic<std::uint64_t>& canvas_counter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

}  // namespace

std::uint64_t take_canvas_id() { return canvas_counter().fetch_add(1) + 1; }
std::uint64_t newest_canvas_id() { return canvas_counter().load(); }

void Canvas::release() noexcept {
  // The order the handle's members are given up in: the window host and the
  // Presenter handle (the window stays), the commands (the channel closes with
  // its last sender), the thread (detached, never joined here), the view's
  // native objects (the view stays in its window), the GPU.
  host.reset();
  presenter.reset();
  commands = core::Sender<CanvasCommand>{};
  if (render_thread) {
    if (render_thread->joinable()) render_thread->detach();
    render_thread.reset();
  }
  presenter_view.reset();
  gpu.reset();
}

Canvas& Canvas::operator=(Canvas&& other) noexcept {
  if (this != &other) {
    release();
    host = std::move(other.host);
    commands = std::move(other.commands);
    presenter = std::exchange(other.presenter, std::nullopt);
    gpu = std::move(other.gpu);
    render_thread = std::exchange(other.render_thread, std::nullopt);
    presenter_view = std::exchange(other.presenter_view, std::nullopt);
    id = other.id;
  }
  return *this;
}

Canvas::~Canvas() { release(); }

void close_canvas(Canvas canvas) {
  (void)canvas.commands.send(canvas_command::Stop{});
  if (canvas.render_thread) {
    // A thread that ended with an escaped failure was already logged at its entry.
    if (canvas.render_thread->joinable()) canvas.render_thread->join();
    canvas.render_thread.reset();
  }
  std::optional<NativeView> view = std::exchange(canvas.presenter_view, std::nullopt);
  if (canvas.host) {
    const std::uint64_t id = canvas.id;
    auto host = canvas.host;
    // Refused when the main loop has ended: the view's objects are released here.
    (void)canvas.host->post_to_main([host, view = std::move(view), id]() mutable {
      if (view) host->remove_view(std::move(*view));
      if (newest_canvas_id() == id) host->teardown_studio_preview();
    });
  }
  if (std::optional<PresenterWindow> window = std::exchange(canvas.presenter, std::nullopt)) {
    if (canvas.host) {
      if (auto destroyed = canvas.host->destroy_window(std::move(*window)); !destroyed) {
        canvas_log()->warn("destroy canvas window: {}", destroyed.error());
      }
    }
  }
}

void release_source_textures(const Canvas& canvas, std::chrono::milliseconds timeout) {
  auto [reply, replies] = core::make_channel<CanvasReply>();
  if (!canvas.commands.send(canvas_command::ReleaseSourceTextures{std::move(reply)})) return;
  core::RecvStatus status = core::RecvStatus::timeout;
  (void)replies.recv_until(std::chrono::steady_clock::now() + timeout, &status);
  if (status != core::RecvStatus::value) {
    canvas_log()->warn("canvas render thread did not drop the old source textures in time");
  }
}

std::optional<DetachedPresenter> detach_presenter_window(Canvas& canvas) {
  if (!canvas.presenter) return std::nullopt;
  PresenterWindow window = std::move(*canvas.presenter);
  canvas.presenter.reset();
  auto [reply, replies] = core::make_channel<CanvasReply>();
  // A failed send drops the command and with it the reply sender.
  (void)canvas.commands.send(canvas_command::DetachPresenter{std::move(reply)});
  std::optional<DetachedPresenter> detached(std::in_place);
  detached->window = std::move(window);
  detached->reply = std::move(replies);
  if (canvas.presenter_view) {
    detached->view.emplace(std::move(*canvas.presenter_view));
    canvas.presenter_view.reset();
  }
  detached->host = canvas.host;
  return detached;
}

void destroy_detached_presenter(DetachedPresenter detached) {
  // A reply or a disconnected channel: either way the thread holds no surface.
  (void)detached.reply.recv();
  if (!detached.host) return;
  if (detached.view) {
    auto host = detached.host;
    (void)detached.host->post_to_main(
        [host, view = std::move(*detached.view)]() mutable { host->remove_view(std::move(view)); });
    detached.view.reset();
  }
  if (auto destroyed = detached.host->destroy_window(std::move(detached.window)); !destroyed) {
    canvas_log()->warn("destroy the detached Presenter window: {}", destroyed.error());
  }
}

}  // namespace brelvano::app
