#include "stream.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pixman.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/render.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <spdlog/spdlog.h>

#include "brelvano/capture/frame_copy.hpp"
#include "brelvano/capture/stream_sink.hpp"
#include "brelvano/capture/stream_threads.hpp"
#include "brelvano/base/log.hpp"
#include "brelvano/base/threads.hpp"
#include "brelvano/core/oneshot.hpp"
#include "clients.hpp"
#include "damage_narrowing.hpp"
#include "shm_pool.hpp"
#include "shm_server.hpp"
#include "xconn.hpp"

namespace brelvano::capture_x11 {
namespace {

using capture::CaptureError;
using capture::StreamSink;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kLogTarget = "brelvano_capture_x11::imp::stream";
constexpr auto kStartDeadline = 5s;
constexpr auto kTick = 200ms;

std::shared_ptr<spdlog::logger> logger() { return base::log_target(kLogTarget); }

// The stop channel: the handle owns the writing end and closes it; the stream
// thread polls the reading end and wakes when it closes.
struct StopSignal {
  int read_fd = -1;
  std::atomic<int> write_fd{-1};

  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      return false;
    }
    read_fd = fds[0];
    write_fd.store(fds[1]);
    return true;
  }
  void close_write() {
    const int fd = write_fd.exchange(-1);
    if (fd >= 0) {
      ::close(fd);
    }
  }
  ~StopSignal() {
    close_write();
    if (read_fd >= 0) {
      ::close(read_fd);
    }
  }
};

// The start call and the stream thread agree through a one-shot: either the
// caller gets the set-up's outcome before its deadline, or the thread finds
// that the caller gave up and ends the stream itself.
using StartOutcome = std::expected<void, CaptureError>;

// Whether a compositing manager runs on the screen of `root`: it owns the
// screen's _NET_WM_CM_S<n> selection.
bool compositing_manager_present(xcb_connection_t* c, xcb_window_t root) {
  int screen = 0;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem > 0;
       xcb_screen_next(&it), ++screen) {
    if (it.data->root == root) {
      break;
    }
  }
  const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
  xcb_generic_error_t* error = nullptr;
  auto atom = adopt_reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data()),
                            &error),
      &error);
  if (!atom || atom->atom == XCB_ATOM_NONE) {
    return false;
  }
  auto owner = adopt_reply(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), &error), &error);
  return owner && owner->owner != XCB_NONE;
}

// The window's ancestor that is a child of the root (the window itself when
// it is one); none when the window is gone.
xcb_window_t toplevel_of(xcb_connection_t* c, xcb_window_t window, xcb_window_t root) {
  xcb_window_t w = window;
  for (int level = 0; level < 32; ++level) {
    xcb_generic_error_t* error = nullptr;
    auto tree = adopt_reply(xcb_query_tree_reply(c, xcb_query_tree(c, w), &error), &error);
    if (!tree) {
      return XCB_NONE;
    }
    if (tree->parent == root || tree->parent == XCB_NONE) {
      return w;
    }
    w = tree->parent;
  }
  return XCB_NONE;
}

// An MIT-SHM segment shared with the server through a memfd.
class ShmBuffer {
 public:
  ~ShmBuffer() { unmap(); }

  bool ensure(xcb_connection_t* conn, std::size_t size) {
    if (data_ != nullptr && size <= size_) {
      return true;
    }
    release(conn);
    const auto memory = create_shared_memory(size);
    if (!memory) {
      return false;
    }
    const xcb_shm_seg_t seg = xcb_generate_id(conn);
    // libxcb sends and then closes the descriptor.
    auto* error = xcb_request_check(conn, xcb_shm_attach_fd_checked(conn, seg, memory->fd, 0));
    if (error != nullptr) {
      std::free(error);
      ::munmap(memory->data, size);
      return false;
    }
    seg_ = seg;
    data_ = memory->data;
    size_ = size;
    return true;
  }

  void release(xcb_connection_t* conn) {
    if (data_ != nullptr) {
      xcb_shm_detach(conn, seg_);
    }
    unmap();
  }

  xcb_shm_seg_t seg() const { return seg_; }
  const std::uint8_t* data() const { return data_; }

 private:
  void unmap() {
    if (data_ != nullptr) {
      ::munmap(data_, size_);
    }
    data_ = nullptr;
    size_ = 0;
    seg_ = 0;
  }
  xcb_shm_seg_t seg_ = 0;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

class WindowStream {
 public:
  WindowStream(capture::WindowId window, const capture::StreamConfig& config,
               std::shared_ptr<StreamSink> sink, std::shared_ptr<StopSignal> stop,
               core::OneShotSender<StartOutcome> started, StreamStartOptions options)
      : window_(static_cast<xcb_window_t>(window)),
        config_(config),
        sink_(std::move(sink)),
        stop_(std::move(stop)),
        started_(std::move(started)),
        options_(options),
        interval_(frame_interval(config.fps)),
        pool_segments_(clamp_queue_depth(config.queue_depth)) {}

  void run() {
    auto setup_result = setup();
    if (!setup_result) {
      // On an error the caller must find the callback released.
      sink_.reset();
      conn_.reset();
    }
    if (!started_.send(setup_result)) {
      if (setup_result) {
        logger()->warn("capture {}: started after we gave up; stopping it", window_);
      }
      return;
    }
    if (!setup_result) {
      return;
    }
    logger()->info("X11 stream started for window {} (layer {}) at {}x{}, {} fps", window_, layer_,
                   box_.width, box_.height, config_.fps);
    loop();
  }

 private:
  std::expected<void, CaptureError> setup() {
    auto opened = XConnection::open();
    if (!opened) {
      return std::unexpected(CaptureError::backend(opened.error()));
    }
    conn_.emplace(std::move(*opened));
    xcb_connection_t* c = conn_->get();
    if (!extension_present(c, &xcb_composite_id) || !extension_present(c, &xcb_damage_id)) {
      return std::unexpected(
          CaptureError::unsupported("window capture without the Composite and DAMAGE extensions"));
    }
    auto composite = xcb_composite_query_version(c, 0, 4);
    auto damage = xcb_damage_query_version(c, 1, 1);
    std::free(xcb_composite_query_version_reply(c, composite, nullptr));
    std::free(xcb_damage_query_version_reply(c, damage, nullptr));
    const ShmSupport shm = query_shm_support(c);
    have_shm_ = shm.shm;
    atoms_ = Atoms::intern(c);
    damage_event_ = xcb_get_extension_data(c, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
    if (extension_present(c, &xcb_xfixes_id)) {
      xcb_generic_error_t* error = nullptr;
      auto version = adopt_reply(
          xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), &error), &error);
      draw_cursor_ = config_.shows_cursor;
      have_regions_ = version && version->major_version >= 2;
    }

    const xcb_window_t one[] = {window_};
    auto props = read_clients(c, atoms_, conn_->root(), one);
    if (props.empty() || !props.front().exists) {
      return std::unexpected(CaptureError::window_not_found(window_));
    }
    const ClientProps& p = props.front();
    layer_ = p.layer();
    opaque_ = p.depth != 32;
    // Windows without alpha are composed by the server into 32-bit pixmaps
    // on our segments, which sets their alpha as it copies.
    std::optional<RenderFormats> pictures;
    if (opaque_ && p.depth == 24 && shm.shared_pixmaps && shm.render) {
      pictures = shm.render;
    }
    render_formats_ = pictures;
    segments_.emplace(c, conn_->root(), pictures);
    logger()->debug("capture {}: depth {}, frames {}", window_, p.depth,
                    !shm.shm     ? "copied from GetImage replies"
                    : pictures   ? "composed by the server into shared pixmaps"
                    : opaque_    ? "grabbed into shared segments, alpha set in place"
                                 : "grabbed into shared segments");
    extents_ = p.frame_extents;
    if (!has_32bpp_pixels(p.depth)) {
      return std::unexpected(CaptureError::unsupported("windows whose pixels are not 32-bit"));
    }

    const std::uint32_t window_mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                         XCB_EVENT_MASK_PROPERTY_CHANGE};
    const std::uint32_t root_mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    auto select = xcb_change_window_attributes_checked(c, window_, XCB_CW_EVENT_MASK, window_mask);
    xcb_change_window_attributes(c, conn_->root(), XCB_CW_EVENT_MASK, root_mask);
    // Under a compositing manager the window's top level (its frame) is already
    // redirected, and the window draws straight into the frame's pixmap: grab
    // from there. Redirecting the window itself would make the server copy each
    // paint once more, from the window's own pixmap into the frame's. Our own
    // automatic redirect of the frame costs nothing while the manager's holds,
    // and keeps the frame's pixmap alive should the manager stop.
    via_toplevel_ = compositing_manager_present(c, conn_->root());
    source_ = via_toplevel_ ? toplevel_of(c, window_, conn_->root()) : window_;
    if (source_ == XCB_NONE) {
      return std::unexpected(CaptureError::window_not_found(window_));
    }
    auto redirect =
        xcb_composite_redirect_window_checked(c, source_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    if (source_ != window_) {
      watch_toplevel();
    }
    damage_ = xcb_generate_id(c);
    xcb_damage_create(c, damage_, window_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    if (have_regions_) {
      parts_ = xcb_generate_id(c);
      xcb_xfixes_create_region(c, parts_, 0, nullptr);
    }
    if (auto* error = xcb_request_check(c, select)) {
      std::free(error);
      return std::unexpected(CaptureError::window_not_found(window_));
    }
    if (auto* error = xcb_request_check(c, redirect)) {
      const int code = error->error_code;
      std::free(error);
      return std::unexpected(
          CaptureError::backend(fmt::format("cannot redirect window {} (X error {})", window_, code)));
    }
    const auto content = content_size(p.width, p.height);
    apply_size(content);
    return {};
  }

  bool has_32bpp_pixels(std::uint8_t depth) const {
    const xcb_setup_t* setup = xcb_get_setup(conn_->get());
    auto it = xcb_setup_pixmap_formats_iterator(setup);
    for (; it.rem > 0; xcb_format_next(&it)) {
      if (it.data->depth == depth) {
        return it.data->bits_per_pixel == 32;
      }
    }
    return false;
  }

  PixelSize content_size(std::uint32_t width, std::uint32_t height) const {
    if (const auto crop = content_crop(width, height)) {
      return {crop->width, crop->height};
    }
    return {width, height};
  }

  std::optional<capture::CropRegion> content_crop(std::uint32_t width,
                                                  std::uint32_t height) const {
    if (!extents_ || !extents_fit(*extents_, width, height)) {
      return std::nullopt;
    }
    const auto& e = *extents_;
    const capture::ContentRect rect{static_cast<double>(e[0]), static_cast<double>(e[2]),
                                    static_cast<double>(width - e[0] - e[1]),
                                    static_cast<double>(height - e[2] - e[3])};
    return capture::content_crop(width, height, rect, 1.0);
  }

  // What a grab of the named pixmap shows: the content, and the content with
  // an odd last column and row cut off (the size a native frame has).
  struct GrabArea {
    capture::CropRegion region;
    PixelSize even;
  };
  GrabArea grab_area() const {
    const auto crop = content_crop(width_, height_);
    const capture::CropRegion region = crop ? *crop : capture::CropRegion{0, 0, width_, height_};
    return {region, {region.width & ~1u, region.height & ~1u}};
  }

  void loop() {
    xcb_connection_t* c = conn_->get();
    const int xfd = xcb_get_file_descriptor(c);
    auto next_tick = Clock::now() + kTick;
    // Grabs keep to a grid of the interval: one grab made late (the server was
    // busy) does not push every later one back, which would merge two paints
    // into one frame now and then. Still at most one grab per grid step; after
    // an idle spell the grid starts again from the next grab.
    auto next_grab = Clock::now();
    bool probe_now = true;
    while (!finished_) {
      const auto now = Clock::now();
      auto wake = next_tick;
      if (dirty_ && !sink_->minimized()) {
        wake = std::min(wake, next_grab);
      }
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now);
      const int timeout = probe_now ? 0 : static_cast<int>(std::clamp<std::int64_t>(
                                              wait.count() + (wait < wake - now ? 1 : 0), 0, 1000));
      pollfd fds[2] = {{xfd, POLLIN, 0}, {stop_->read_fd, POLLIN, 0}};
      xcb_flush(c);
      ::poll(fds, 2, timeout);
      if (fds[1].revents != 0 || sink_->stopped()) {
        break;  // the handle let go
      }
      while (auto* event = xcb_poll_for_event(c)) {
        handle_event(event, probe_now);
        std::free(event);
      }
      if (conn_->broken()) {
        if (options_.watch) {
          sink_->send_stopped(capture::StopError{CaptureError::backend("X connection lost")});
        }
        break;
      }
      const auto after = Clock::now();
      if (probe_now || after >= next_tick) {
        if (after >= next_tick) {
          next_tick = after + kTick;
        }
        probe_now = false;
        tick();
        if (finished_) {
          break;
        }
      }
      if (const auto grab_time = Clock::now();
          dirty_ && !sink_->minimized() && viewable_ && grab_time >= next_grab) {
        next_grab += interval_;
        if (next_grab <= grab_time) {
          next_grab = grab_time + interval_;
        }
        dirty_ = false;
        // Subtract before grabbing, so that damage during the grab makes a new frame.
        take_damage();
        grab();
      }
    }
    free_source_picture();
    pool_segments_.release(*segments_);
    shm_.release(c);
  }

  // Takes the window's damage from the server, and keeps where it lay for the next frame.
  void take_damage() { take_damage_into(changed_); }

  // Takes the window's damage from the server and adds where it lay to `into`; a list
  // none stays none, and becomes none when the rectangles cannot be fetched.
  void take_damage_into(std::optional<std::vector<xcb_rectangle_t>>& into) {
    xcb_connection_t* c = conn_->get();
    if (parts_ == XCB_NONE) {
      xcb_damage_subtract(c, damage_, XCB_NONE, XCB_NONE);
      into.reset();
      return;
    }
    xcb_damage_subtract(c, damage_, XCB_NONE, parts_);
    xcb_generic_error_t* error = nullptr;
    auto region =
        adopt_reply(xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, parts_), &error), &error);
    if (!region) {
      into.reset();
      return;
    }
    if (!into) return;
    const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(region.get());
    const int count = xcb_xfixes_fetch_region_rectangles_length(region.get());
    // Many small rectangles (a terminal's lines) cost more to carry than their bounds.
    if (into->size() + static_cast<std::size_t>(std::max(count, 0)) > kMaxChangedRects) {
      xcb_rectangle_t bounds = region->extents;
      for (const xcb_rectangle_t& r : *into) bounds = bounding(bounds, r);
      into->assign(1, bounds);
      return;
    }
    into->insert(into->end(), rects, rects + std::max(count, 0));
  }

  static xcb_rectangle_t bounding(const xcb_rectangle_t& a, const xcb_rectangle_t& b) {
    if (a.width == 0 || a.height == 0) return b;
    if (b.width == 0 || b.height == 0) return a;
    const std::int32_t x0 = std::min(a.x, b.x);
    const std::int32_t y0 = std::min(a.y, b.y);
    const std::int32_t x1 = std::max(a.x + a.width, b.x + b.width);
    const std::int32_t y1 = std::max(a.y + a.height, b.y + b.height);
    return {static_cast<std::int16_t>(x0), static_cast<std::int16_t>(y0), static_cast<std::uint16_t>(x1 - x0),
            static_cast<std::uint16_t>(y1 - y0)};
  }

  // A grab's frame to the sink, with where it differs from the frame delivered before it:
  // the window's damage since then, moved to the frame's origin, when the frame is a 1:1
  // cut of the window at the same place and size as that one (`exact`); else anywhere.
  // The damage tells where the client drew, which is often much more than what changed
  // (a terminal redraws whole lines): compared with the frame before, it shrinks to the
  // pixels that differ.
  void deliver(capture::Frame frame, const capture::CropRegion& region, bool exact) {
    // What the client drew after the subtract before the grab may or may not be in this
    // frame: it is compared here, and told again with the next frame.
    std::optional<std::vector<xcb_rectangle_t>> late;
    if (parts_ != XCB_NONE) {
      late.emplace();
      take_damage_into(late);
    }
    if (exact && changed_ && late && delivered_region_ == region && delivered_box_ == box_) {
      std::vector<capture::FrameRect> rects;
      rects.reserve(changed_->size() + late->size());
      const std::int64_t w = frame.width;
      const std::int64_t h = frame.height;
      const auto add = [&](const xcb_rectangle_t& r) {
        const std::int64_t x0 = std::clamp<std::int64_t>(std::int64_t{r.x} - region.x, 0, w);
        const std::int64_t y0 = std::clamp<std::int64_t>(std::int64_t{r.y} - region.y, 0, h);
        const std::int64_t x1 = std::clamp<std::int64_t>(std::int64_t{r.x} + r.width - region.x, 0, w);
        const std::int64_t y1 = std::clamp<std::int64_t>(std::int64_t{r.y} + r.height - region.y, 0, h);
        if (x1 > x0 && y1 > y0) {
          rects.push_back({static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0),
                           static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)});
        }
      };
      for (const xcb_rectangle_t& r : *changed_) add(r);
      for (const xcb_rectangle_t& r : *late) add(r);
      if (previous_ && frame.pixels && previous_width_ == frame.width && previous_height_ == frame.height &&
          previous_stride_ == frame.stride) {
        rects = narrow_damage(rects, {previous_.get(), frame.pixels.get(), frame.width, frame.height, frame.stride});
      }
      frame.damage = std::move(rects);
      capture::unite_frame_damage(frame.damage, std::vector<capture::FrameRect>{});
    } else {
      frame.damage.reset();
    }
    // Held only while the next frame can be compared with it: a shared segment is not
    // grabbed into again while a reference to it lives.
    previous_ = exact ? frame.pixels : nullptr;
    previous_width_ = frame.width;
    previous_height_ = frame.height;
    previous_stride_ = frame.stride;
    sink_->on_frame(std::move(frame));
    changed_ = std::move(late);
    delivered_region_ = region;
    delivered_box_ = box_;
  }

  void handle_event(xcb_generic_event_t* event, bool& probe_now) {
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == 0) {
      const auto* error = reinterpret_cast<xcb_generic_error_t*>(event);
      if (error->error_code == XCB_WINDOW || error->error_code == XCB_DRAWABLE ||
          error->error_code == XCB_MATCH) {
        need_rename_ = true;
        probe_now = true;
      }
      return;
    }
    if (type == damage_event_) {
      dirty_ = true;
      return;
    }
    switch (type) {
      case XCB_CONFIGURE_NOTIFY: {
        const auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
        const bool resized = e->window == window_ && (e->width != width_ || e->height != height_);
        // Grabbing from the frame: the window moved within it, or the frame changed.
        const bool moved = source_ != window_ && e->window == window_ &&
                           (e->x != window_x_ || e->y != window_y_);
        const bool frame = source_ != window_ && e->window == source_;
        if (resized || moved || frame) {
          need_rename_ = true;
          dirty_ = true;
        }
        break;
      }
      case XCB_DESTROY_NOTIFY: {
        const auto* e = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
        if (e->window == window_) {
          probe_now = true;
        }
        break;
      }
      case XCB_MAP_NOTIFY:
      case XCB_UNMAP_NOTIFY:
      case XCB_REPARENT_NOTIFY:
        need_rename_ = true;
        dirty_ = true;
        probe_now = true;
        break;
      case XCB_PROPERTY_NOTIFY: {
        const auto* e = reinterpret_cast<xcb_property_notify_event_t*>(event);
        const xcb_atom_t a = e->atom;
        if (e->window == window_ &&
            (a == atoms_.net_wm_state || a == atoms_.wm_state || a == atoms_.net_wm_desktop ||
             a == atoms_.gtk_frame_extents)) {
          probe_now = true;
        } else if (e->window == conn_->root() &&
                   (a == atoms_.net_client_list || a == atoms_.net_current_desktop)) {
          probe_now = true;
        }
        break;
      }
      default:
        break;
    }
  }

  // One look at the window: closed, minimised, restored, or resized.
  void tick() {
    xcb_connection_t* c = conn_->get();
    const xcb_window_t one[] = {window_};
    const RootFacts root = read_root(c, atoms_, conn_->root());
    const auto props = read_clients(c, atoms_, conn_->root(), one);
    WindowProbe state = WindowProbe::Gone;
    const ClientProps* p = props.empty() ? nullptr : &props.front();
    if (p != nullptr && p->exists) {
      if (root.manages(window_)) {
        state = classify_client(p->visibility(),
                                root.has_window_manager ? root.current_desktop : std::nullopt);
        extents_ = p->frame_extents;
      }
    }
    viewable_ = p != nullptr && p->exists && p->viewable;
    if (!options_.watch) {
      // Menus and pop-ups are never the window manager's: without the watcher
      // the stream runs for as long as the window exists, and ends quietly.
      finished_ = p == nullptr || !p->exists;
      return;
    }
    if (state == WindowProbe::Gone) {
      sink_->send_stopped(capture::WindowClosed{});
      finished_ = true;
      return;
    }
    if (state != WindowProbe::OnScreen && layer_ != kLayerNormal) {
      sink_->send_stopped(capture::WindowClosed{});
      finished_ = true;
      return;
    }
    switch (state) {
      case WindowProbe::OtherSpace:
      case WindowProbe::AppHidden:
      case WindowProbe::OffScreen:
        return;
      case WindowProbe::MinimizedOrUnknown:
        pending_ = std::nullopt;
        if (sink_->set_minimized(true)) {
          logger()->info("capture {}: minimized = true", window_);
        }
        return;
      case WindowProbe::OnScreen:
        break;
      case WindowProbe::Gone:
        return;
    }
    if (sink_->minimized()) {
      // Back on screen: a fresh frame goes into the held slot first, so that it
      // is delivered before Minimized(false).
      need_rename_ = true;
      grab();
      dirty_ = false;
      if (sink_->set_minimized(false)) {
        logger()->info("capture {}: minimized = false", window_);
      }
      return;
    }
    size_check(*p);
  }

  // The frame size and scale for content of this size: the stream's box and the one
  // factor that takes the content to it (1 for a window under the caps).
  void apply_size(PixelSize content) {
    changed_.reset();
    previous_.reset();
    const double w = std::max<std::uint32_t>(content.width, 2);
    const double h = std::max<std::uint32_t>(content.height, 2);
    if (options_.fixed_size) {
      box_ = *options_.fixed_size;
      factor_ = std::fmin(std::fmin(box_.width / w, box_.height / h), 1.0);
      return;
    }
    box_ = stream_pixel_size(content.width, content.height, 1.0, config_);
    const double cap_w = std::max<std::uint32_t>(config_.max_width, 2);
    const double cap_h = std::max<std::uint32_t>(config_.max_height, 2);
    factor_ = std::fmin(std::fmin(cap_w / w, cap_h / h), 1.0);
  }

  // A new size is applied on the second tick that agrees with the first
  // (within 2 pixels); smaller changes are never applied: until then frames
  // keep the applied size and scale.
  void size_check(const ClientProps& p) {
    if (options_.fixed_size) {
      return;
    }
    const auto content = content_size(p.width, p.height);
    const PixelSize wanted = stream_pixel_size(content.width, content.height, 1.0, config_);
    auto close = [](PixelSize a, PixelSize b) {
      return std::abs(static_cast<std::int64_t>(a.width) - b.width) <= 2 &&
             std::abs(static_cast<std::int64_t>(a.height) - b.height) <= 2;
    };
    if (close(wanted, box_)) {
      pending_ = std::nullopt;
    } else if (pending_ && close(wanted, *pending_)) {
      pending_ = std::nullopt;
      logger()->debug("capture {}: reconfigure ({}, {}) -> {}x{}", window_, box_.width,
                      box_.height, wanted.width, wanted.height);
      apply_size(content);
      dirty_ = true;
    } else {
      pending_ = wanted;
    }
  }

  // Structure events of the frame we grab from: its resizes move or cut the window's area.
  void watch_toplevel() {
    const std::uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_change_window_attributes(conn_->get(), source_, XCB_CW_EVENT_MASK, mask);
  }

  // Grabbing from the frame: after a reparent (a window manager started, or let
  // the window go) the top level may be another window; redirect that one.
  void follow_toplevel() {
    xcb_connection_t* c = conn_->get();
    const xcb_window_t top = toplevel_of(c, window_, conn_->root());
    if (top == XCB_NONE || top == source_) {
      return;
    }
    if (source_ != XCB_NONE) {
      xcb_composite_unredirect_window(c, source_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
      if (source_ != window_) {
        const std::uint32_t none[] = {XCB_EVENT_MASK_NO_EVENT};
        xcb_change_window_attributes(c, source_, XCB_CW_EVENT_MASK, none);
      }
    }
    if (top == window_ && own_redirect_) {
      // The window is its own top level now: its redirect is the one below.
      xcb_composite_unredirect_window(c, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    }
    if (top == window_ || source_ == window_) {
      own_redirect_ = false;
    }
    source_ = top;
    // Errors (the window went away meanwhile) arrive as events and rename.
    xcb_composite_redirect_window(c, source_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    if (source_ != window_) {
      watch_toplevel();
    }
  }

  // Where the window's content lies in its frame's pixmap, when the frame
  // holds all of it: the frame's border plus the window's place in it. Not
  // while a window manager shrinks the frame (openbox animates minimising
  // that way), nor for a frame of another depth.
  struct FramePlace {
    std::int32_t x, y;
    std::uint8_t depth;
  };
  std::optional<FramePlace> place_in_frame() {
    xcb_connection_t* c = conn_->get();
    auto window_cookie = xcb_get_geometry(c, window_);
    auto frame_cookie = xcb_get_geometry(c, source_);
    auto offset_cookie = xcb_translate_coordinates(c, window_, source_, 0, 0);
    xcb_generic_error_t* e = nullptr;
    auto geometry = adopt_reply(xcb_get_geometry_reply(c, window_cookie, &e), &e);
    auto frame = adopt_reply(xcb_get_geometry_reply(c, frame_cookie, &e), &e);
    auto offset = adopt_reply(xcb_translate_coordinates_reply(c, offset_cookie, &e), &e);
    if (!geometry || !frame || !offset) {
      return std::nullopt;
    }
    if (frame->depth != geometry->depth) {
      give_up_toplevel();
      return std::nullopt;
    }
    const std::int32_t x = frame->border_width + offset->dst_x;
    const std::int32_t y = frame->border_width + offset->dst_y;
    const std::int64_t fw = std::int64_t{frame->width} + 2 * frame->border_width;
    const std::int64_t fh = std::int64_t{frame->height} + 2 * frame->border_width;
    if (x < 0 || y < 0 || x + std::int64_t{geometry->width} > fw ||
        y + std::int64_t{geometry->height} > fh) {
      return std::nullopt;
    }
    return FramePlace{x, y, frame->depth};
  }

  bool name_pixmap() {
    xcb_connection_t* c = conn_->get();
    free_source_picture();
    if (pixmap_ != XCB_NONE) {
      xcb_free_pixmap(c, pixmap_);
      pixmap_ = XCB_NONE;
    }
    if (via_toplevel_) {
      follow_toplevel();
    }
    std::optional<FramePlace> place;
    if (via_toplevel_ && source_ != window_) {
      place = place_in_frame();
    }
    // While the frame does not hold the window, the window is redirected
    // itself, as without a compositing manager; once it does again, no more.
    if (via_toplevel_ && source_ != window_) {
      if (!place && !own_redirect_) {
        xcb_composite_redirect_window(c, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        own_redirect_ = true;
      } else if (place && own_redirect_) {
        xcb_composite_unredirect_window(c, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        own_redirect_ = false;
      }
    }
    const xcb_window_t named = place ? source_ : window_;
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    auto name = xcb_composite_name_window_pixmap_checked(c, named, pixmap);
    auto geometry_cookie = xcb_get_geometry(c, window_);
    auto* error = xcb_request_check(c, name);
    xcb_generic_error_t* geometry_error = nullptr;
    auto geometry =
        adopt_reply(xcb_get_geometry_reply(c, geometry_cookie, &geometry_error), &geometry_error);
    if (error != nullptr || !geometry) {
      // An unmapped (minimised) window has no pixmap: BadMatch.
      std::free(error);
      if (error == nullptr) {
        xcb_free_pixmap(c, pixmap);
      }
      return false;
    }
    pixmap_ = pixmap;
    // Another pixmap: what it shows is compared with nothing.
    changed_.reset();
    previous_.reset();
    width_ = geometry->width;
    height_ = geometry->height;
    origin_x_ = place ? place->x : geometry->border_width;
    origin_y_ = place ? place->y : geometry->border_width;
    window_x_ = geometry->x;
    window_y_ = geometry->y;
    need_rename_ = false;
    const std::uint8_t depth = place ? place->depth : geometry->depth;
    if (render_formats_ && depth == 24) {
      source_picture_ = xcb_generate_id(c);
      // An error here (the pixmap went away) arrives as an event and renames.
      xcb_render_create_picture(c, source_picture_, pixmap_, render_rgb24(), 0, nullptr);
    }
    return true;
  }

  // Back to redirecting the window itself, for good: its frame does not hold
  // its pixels as they are.
  void give_up_toplevel() {
    xcb_connection_t* c = conn_->get();
    logger()->debug("capture {}: grabbing from the window, not its frame", window_);
    if (source_ != XCB_NONE && source_ != window_) {
      xcb_composite_unredirect_window(c, source_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
      const std::uint32_t none[] = {XCB_EVENT_MASK_NO_EVENT};
      xcb_change_window_attributes(c, source_, XCB_CW_EVENT_MASK, none);
    }
    via_toplevel_ = false;
    source_ = window_;
    if (!own_redirect_) {
      xcb_composite_redirect_window(c, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    }
    own_redirect_ = false;
  }

  xcb_render_pictformat_t render_rgb24() const {
    return render_formats_->rgb24;
  }

  void free_source_picture() {
    if (source_picture_ != XCB_NONE) {
      xcb_render_free_picture(conn_->get(), source_picture_);
      source_picture_ = XCB_NONE;
    }
  }

  void grab() {
    if ((need_rename_ || pixmap_ == XCB_NONE) && !name_pixmap()) {
      return;
    }
    if (width_ < 2 || height_ < 2) {
      return;
    }
    const GrabArea area = grab_area();
    if (grab_into_segment(area)) {
      return;
    }
    xcb_connection_t* c = conn_->get();
    const std::size_t bytes = std::size_t{width_} * height_ * 4;
    const std::uint8_t* base = nullptr;
    XReply<xcb_get_image_reply_t> plain;
    if (have_shm_ && shm_.ensure(c, bytes)) {
      xcb_generic_error_t* error = nullptr;
      auto reply = adopt_reply(
          xcb_shm_get_image_reply(
              c,
              xcb_shm_get_image(c, pixmap_, static_cast<std::int16_t>(origin_x_),
                                static_cast<std::int16_t>(origin_y_), width_, height_, ~0u,
                                XCB_IMAGE_FORMAT_Z_PIXMAP, shm_.seg(), 0),
              &error),
          &error);
      if (!reply) {
        need_rename_ = true;
        return;
      }
      base = shm_.data();
    } else {
      xcb_generic_error_t* error = nullptr;
      plain = adopt_reply(
          xcb_get_image_reply(c,
                              xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap_,
                                            static_cast<std::int16_t>(origin_x_),
                                            static_cast<std::int16_t>(origin_y_), width_, height_,
                                            ~0u),
                              &error),
          &error);
      if (!plain || static_cast<std::size_t>(xcb_get_image_data_length(plain.get())) < bytes) {
        need_rename_ = true;
        return;
      }
      base = xcb_get_image_data(plain.get());
    }
    const capture::ImageView image{base, width_, height_, width_ * 4};
    const auto& region = area.region;
    // Frames always have the applied size. Under the caps: one plain copy, cut at
    // the right and bottom or filled from the edge pixels while the window is within
    // 2 pixels of that size. Above them: one scaled copy at the applied factor.
    const auto now = capture::monotonic_frame_time();
    capture::Frame frame;
    // Whether the frame's pixel (x, y) is the window's (region.x + x, region.y + y).
    bool exact = false;
    if (factor_ >= 1.0) {
      if (region.width == box_.width && region.height == box_.height && region.width == width_ &&
          region.height == height_) {
        frame = capture::copy_frame(image, std::nullopt, window_, now, opaque_, &pool_);
        exact = true;
      } else if (region.width >= box_.width && region.height >= box_.height) {
        frame = capture::copy_frame(image,
                                    capture::CropRegion{region.x, region.y, box_.width, box_.height},
                                    window_, now, opaque_, &pool_);
        exact = true;
      } else {
        frame = copy_edge_filled(image, region, now);
      }
    } else {
      frame = scale(image, region, box_, now);
    }
    if (draw_cursor_ && frame.pixels) {
      // The buffer is fresh from the pool: nobody else holds it before on_frame.
      draw_pointer(const_cast<std::uint8_t*>(frame.pixels.get()), frame, region);
      // The pointer moves without damaging the window.
      exact = false;
    }
    deliver(std::move(frame), region, exact);
  }

  // The frame at native size, its pixels the shared segment the server wrote
  // them into: no copy here. Returns false when this path does not apply
  // (no MIT-SHM, a frame above the caps, every segment still held by
  // readers), and the grab then takes the copying path.
  bool grab_into_segment(const GrabArea& area) {
    if (!have_shm_) {
      return false;
    }
    const auto& region = area.region;
    // The pointer is drawn into a copy, never into a segment the server writes.
    if (draw_cursor_ || factor_ < 1.0 || region.width < box_.width || region.height < box_.height) {
      return false;
    }
    const PixelSize even = box_;
    auto lease = pool_segments_.acquire(*segments_, even.width, even.height);
    if (!lease) {
      return false;
    }
    xcb_connection_t* c = conn_->get();
    const auto x = static_cast<std::int16_t>(origin_x_ + static_cast<std::int32_t>(region.x));
    const auto y = static_cast<std::int16_t>(origin_y_ + static_cast<std::int32_t>(region.y));
    const auto w = static_cast<std::uint16_t>(even.width);
    const auto h = static_cast<std::uint16_t>(even.height);
    bool opaque_done = false;
    if (source_picture_ != XCB_NONE && lease->server.picture != 0) {
      // The check waits for the server, so the bytes are complete after it.
      auto* error = xcb_request_check(
          c, xcb_render_composite_checked(c, XCB_RENDER_PICT_OP_SRC, source_picture_, XCB_NONE,
                                          lease->server.picture, x, y, 0, 0, 0, 0, w, h));
      if (error != nullptr) {
        std::free(error);
        pool_segments_.give_back(*lease);
        need_rename_ = true;
        if (++render_failures_ >= 3) {
          // The server will not compose for us: set alpha ourselves from now on.
          logger()->warn("capture {}: RENDER composition failed; setting alpha in place", window_);
          render_formats_.reset();
          free_source_picture();
        }
        return true;
      }
      render_failures_ = 0;
      opaque_done = true;
    } else {
      xcb_generic_error_t* error = nullptr;
      auto reply = adopt_reply(
          xcb_shm_get_image_reply(c,
                                  xcb_shm_get_image(c, pixmap_, x, y, w, h, ~0u,
                                                    XCB_IMAGE_FORMAT_Z_PIXMAP, lease->server.seg,
                                                    0),
                                  &error),
          &error);
      if (!reply || reply->size < lease->size) {
        pool_segments_.give_back(*lease);
        need_rename_ = true;
        return true;
      }
    }
    if (opaque_ && !opaque_done) {
      force_opaque_in_place(lease->data, std::size_t{even.width} * even.height);
    }
    capture::Frame frame;
    frame.window = window_;
    frame.width = even.width;
    frame.height = even.height;
    frame.stride = even.width * 4;
    frame.timestamp = capture::monotonic_frame_time();
    frame.pixels = pool_segments_.lend(*lease);
    if (!frame.pixels) {
      return true;
    }
    deliver(std::move(frame), region, true);
    return true;
  }

  // The pointer as XFixes shows it, drawn over the frame where it is on the window
  // (its position scaled with the frame, its picture 1:1).
  void draw_pointer(std::uint8_t* pixels, const capture::Frame& frame, const capture::CropRegion& region) {
    xcb_connection_t* c = conn_->get();
    auto cursor_cookie = xcb_xfixes_get_cursor_image(c);
    auto origin_cookie = xcb_translate_coordinates(c, window_, conn_->root(), 0, 0);
    xcb_generic_error_t* error = nullptr;
    auto cursor = adopt_reply(xcb_xfixes_get_cursor_image_reply(c, cursor_cookie, &error), &error);
    auto origin = adopt_reply(xcb_translate_coordinates_reply(c, origin_cookie, &error), &error);
    if (!cursor || !origin) {
      return;
    }
    const int cw = cursor->width;
    const int ch = cursor->height;
    if (cw <= 0 || ch <= 0 || xcb_xfixes_get_cursor_image_cursor_image_length(cursor.get()) < cw * ch) {
      return;
    }
    const std::uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image(cursor.get());
    const double left = (cursor->x - cursor->xhot - origin->dst_x - static_cast<double>(region.x)) * factor_;
    const double top = (cursor->y - cursor->yhot - origin->dst_y - static_cast<double>(region.y)) * factor_;
    const int x0 = static_cast<int>(std::floor(left));
    const int y0 = static_cast<int>(std::floor(top));
    for (int y = 0; y < ch; ++y) {
      const int fy = y0 + y;
      if (fy < 0 || fy >= static_cast<int>(frame.height)) continue;
      for (int x = 0; x < cw; ++x) {
        const int fx = x0 + x;
        if (fx < 0 || fx >= static_cast<int>(frame.width)) continue;
        // Premultiplied ARGB over premultiplied BGRA (the same word on little-endian).
        const std::uint32_t src = argb[y * cw + x];
        const std::uint32_t a = src >> 24;
        std::uint8_t* dst = pixels + static_cast<std::size_t>(fy) * frame.stride + static_cast<std::size_t>(fx) * 4;
        const std::uint8_t s[4] = {static_cast<std::uint8_t>(src), static_cast<std::uint8_t>(src >> 8),
                                   static_cast<std::uint8_t>(src >> 16), static_cast<std::uint8_t>(a)};
        for (int k = 0; k < 4; ++k) {
          dst[k] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, s[k] + (dst[k] * (255 - a) + 127) / 255));
        }
      }
    }
  }

  // A content smaller than the applied size by up to 2 pixels: copied 1:1 into a
  // frame of the applied size, its last column and row repeated to fill it.
  capture::Frame copy_edge_filled(const capture::ImageView& image, const capture::CropRegion& region,
                                  capture::FrameTime now) {
    const std::uint32_t w = box_.width;
    const std::uint32_t h = box_.height;
    const std::uint32_t cw = std::min(region.width, w);
    const std::uint32_t ch = std::min(region.height, h);
    auto pixels = pool_.acquire(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
      const std::uint8_t* src = image.base + std::size_t{region.y + std::min(y, ch - 1)} * image.bytes_per_row +
                                std::size_t{region.x} * 4;
      std::uint8_t* dst = pixels.get() + std::size_t{y} * w * 4;
      std::memcpy(dst, src, std::size_t{cw} * 4);
      for (std::uint32_t x = cw; x < w; ++x) {
        std::memcpy(dst + std::size_t{x} * 4, src + std::size_t{cw - 1} * 4, 4);
      }
      if (opaque_) {
        force_opaque_in_place(dst, w);
      }
    }
    capture::Frame frame;
    frame.window = window_;
    frame.width = w;
    frame.height = h;
    frame.stride = w * 4;
    frame.timestamp = now;
    frame.pixels = std::move(pixels);
    return frame;
  }

  // Above the caps the copy is a downscale, straight from the shared segment.
  capture::Frame scale(const capture::ImageView& image, const capture::CropRegion& region,
                       PixelSize out, capture::FrameTime now) {
    auto pixels = pool_.acquire(std::size_t{out.width} * out.height * 4);
    auto* src_bits = reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(
        image.base + std::size_t{region.y} * image.bytes_per_row + std::size_t{region.x} * 4));
    pixman_image_t* src = pixman_image_create_bits_no_clear(
        opaque_ ? PIXMAN_x8r8g8b8 : PIXMAN_a8r8g8b8, static_cast<int>(region.width),
        static_cast<int>(region.height), src_bits, static_cast<int>(image.bytes_per_row));
    pixman_image_t* dst = pixman_image_create_bits_no_clear(
        PIXMAN_a8r8g8b8, static_cast<int>(out.width), static_cast<int>(out.height),
        reinterpret_cast<std::uint32_t*>(pixels.get()), static_cast<int>(out.width * 4));
    pixman_transform_t transform;
    pixman_transform_init_scale(&transform, pixman_double_to_fixed(1.0 / factor_),
                                pixman_double_to_fixed(1.0 / factor_));
    pixman_image_set_transform(src, &transform);
    pixman_image_set_filter(src, PIXMAN_FILTER_GOOD, nullptr, 0);
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0,
                             static_cast<int>(out.width), static_cast<int>(out.height));
    pixman_image_unref(src);
    pixman_image_unref(dst);
    capture::Frame frame;
    frame.window = window_;
    frame.width = out.width;
    frame.height = out.height;
    frame.stride = out.width * 4;
    frame.timestamp = now;
    frame.pixels = std::move(pixels);
    return frame;
  }

  const xcb_window_t window_;
  const capture::StreamConfig config_;
  std::shared_ptr<StreamSink> sink_;
  std::shared_ptr<StopSignal> stop_;
  core::OneShotSender<StartOutcome> started_;
  const StreamStartOptions options_;
  const std::chrono::nanoseconds interval_;

  std::optional<XConnection> conn_;
  Atoms atoms_;
  std::uint8_t damage_event_ = 0;
  bool have_shm_ = false;
  ShmBuffer shm_;  // the copying path: downscales, and readers holding every segment
  capture::PixelPool pool_;
  std::optional<XSegmentServer> segments_;
  ShmSegmentPool pool_segments_;
  std::optional<RenderFormats> render_formats_;
  xcb_render_picture_t source_picture_ = XCB_NONE;  // RENDER's view of pixmap_
  int render_failures_ = 0;  // compositions failed in a row
  xcb_damage_damage_t damage_ = XCB_NONE;
  bool have_regions_ = false;  // XFixes 2: the damage's rectangles can be fetched
  xcb_xfixes_region_t parts_ = XCB_NONE;  // what each subtract took
  // Where the window changed since the frame last delivered, in window pixels; none:
  // anywhere (no frame yet, another pixmap or size, or no XFixes).
  std::optional<std::vector<xcb_rectangle_t>> changed_;
  static constexpr std::size_t kMaxChangedRects = 64;
  capture::CropRegion delivered_region_;  // the last delivered frame's cut of the window
  PixelSize delivered_box_;
  capture::PixelBuffer previous_;  // the last delivered frame's pixels, while it was an exact cut
  std::uint32_t previous_width_ = 0;
  std::uint32_t previous_height_ = 0;
  std::uint32_t previous_stride_ = 0;
  xcb_pixmap_t pixmap_ = XCB_NONE;
  std::uint32_t width_ = 0;  // the named pixmap's window size
  std::uint32_t height_ = 0;
  std::int32_t origin_x_ = 0;  // the window's content within the named pixmap
  std::int32_t origin_y_ = 0;
  std::int16_t window_x_ = 0;  // the window's place in its parent, when it was named
  std::int16_t window_y_ = 0;
  bool via_toplevel_ = false;  // grabbing from the frame a compositing manager redirects
  bool own_redirect_ = false;  // the window redirected itself meanwhile (its frame shrunk)
  xcb_window_t source_ = XCB_NONE;  // the window whose pixmap is named: ours or its frame
  std::int32_t layer_ = 0;
  bool opaque_ = true;
  bool viewable_ = true;
  bool dirty_ = true;  // always one grab at start
  bool need_rename_ = true;
  bool finished_ = false;
  std::optional<std::array<std::uint32_t, 4>> extents_;
  PixelSize box_;
  double factor_ = 1.0;  // content pixels to frame pixels, applied with box_
  bool draw_cursor_ = false;  // asked for, and XFixes is there
  std::optional<PixelSize> pending_;
};

}  // namespace

capture::CaptureResult<capture::StreamHandle> start_window_stream(
    capture::WindowId window, const capture::StreamConfig& config,
    capture::StreamCallback callback, const StreamStartOptions& options) {
  if (window == 0 || window > 0xFFFFFFFFu) {
    return std::unexpected(CaptureError::window_not_found(window));
  }
  auto sink = std::make_shared<StreamSink>(window, std::move(callback), kLogTarget);
  auto stop = std::make_shared<StopSignal>();
  if (!stop->open()) {
    return std::unexpected(CaptureError::backend(std::error_code(errno, std::generic_category()).message()));
  }
  auto [started, outcome] = core::make_oneshot<StartOutcome>();
  // The thread belongs to the stream-thread set: the handle's stop joins it.
  const auto thread = capture::start_stream_thread(fmt::format("capture-watch-{}", window),
                                                   [window, config, sink, stop, started = std::move(started), options]() mutable {
      try {
        WindowStream stream(window, config, std::move(sink), std::move(stop), std::move(started),
                            options);
        stream.run();
      } catch (const std::exception& e) {
        logger()->error("capture {}: stream thread failed: {}", window, e.what());
      } catch (...) {
        logger()->error("capture {}: stream thread failed", window);
      }
    });
  if (!thread) {
    return std::unexpected(CaptureError::backend(thread.error()));
  }

  auto result = outcome.wait_for(kStartDeadline);
  if (!result || !*result) {
    sink->stop();
    stop->close_write();
    if (!result && result.error() == core::WaitError::timed_out) {
      return std::unexpected(CaptureError::backend("timed out waiting for the X server"));
    }
    // A thread that ended before its set-up answered (an escape the thread's guard logged).
    if (!result) return std::unexpected(CaptureError::backend("the stream thread ended before it started"));
    return std::unexpected(std::move(result->error()));
  }
  return capture::StreamHandle(
      [sink, stop, id = *thread] {
        sink->stop();
        stop->close_write();
        capture::join_stream_thread(id, kStartDeadline);
      },
      window);
}

}  // namespace brelvano::capture_x11
