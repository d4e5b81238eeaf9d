#include "stills.hpp"

#include <poll.h>
#include <sys/mman.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include <spdlog/spdlog.h>

#include "brelvano/capture/frame_copy.hpp"
#include "brelvano/base/log.hpp"
#include "brelvano/capture_x11/snapshot.hpp"
#include "brelvano/image/image.hpp"
#include "clients.hpp"
#include "shm_pool.hpp"
#include "shm_server.hpp"
#include "xconn.hpp"

namespace brelvano::capture_x11 {
namespace {

using capture::CaptureError;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The worker asks for each of up to 64 windows at least every few seconds; a window
// not asked for in this long is let go.
constexpr auto kKeepRedirected = 6s;
// How long the first grab of a newly redirected window waits for the window to paint.
constexpr auto kFirstPaintWait = 300ms;

CaptureError no_frame() {
  return CaptureError::backend("no frame for thumbnail (window idle or hidden?)");
}

// One shared segment for a whole batch, grown as needed.
class Segment {
 public:
  ~Segment() { unmap(); }
  bool ensure(xcb_connection_t* c, std::size_t size) {
    if (data_ != nullptr && size <= size_) return true;
    if (data_ != nullptr) xcb_shm_detach(c, seg_);
    unmap();
    auto memory = create_shared_memory(size);
    if (!memory) return false;
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    if (auto* error = xcb_request_check(c, xcb_shm_attach_fd_checked(c, seg, memory->fd, 0))) {
      std::free(error);
      ::munmap(memory->data, size);
      return false;
    }
    seg_ = seg;
    data_ = memory->data;
    size_ = size;
    return true;
  }
  void forget() { unmap(); }
  xcb_shm_seg_t seg() const { return seg_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void unmap() {
    if (data_ != nullptr) ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
  }
  xcb_shm_seg_t seg_ = 0;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

struct Redirect {
  xcb_damage_damage_t damage = 0;
  bool painted = false;  // damage seen since the redirect
  Clock::time_point asked;
};

// One window of a batch on its way to a picture.
struct Pending {
  std::size_t index = 0;  // into the batch
  xcb_window_t window = 0;
  const ClientProps* props = nullptr;
  xcb_pixmap_t pixmap = 0;
  xcb_void_cookie_t name{};
  xcb_get_geometry_cookie_t geometry{};
  std::uint32_t border = 0;
  std::uint32_t width = 0;  // the window, without its border
  std::uint32_t height = 0;
  std::size_t offset = 0;  // in the segment
  bool grabbed = false;
};

}  // namespace

struct StillCapture::Impl {
  std::mutex mutex;
  std::optional<XConnection> conn;
  Atoms atoms;
  std::uint8_t damage_event = 0;
  bool shm = false;
  Segment segment;
  std::map<xcb_window_t, Redirect> redirected;

  std::optional<CaptureError> connect() {
    if (conn && !conn->broken()) return std::nullopt;
    redirected.clear();  // the server let go of them with the connection
    segment.forget();
    conn.reset();
    auto opened = XConnection::open();
    if (!opened) return CaptureError::backend(opened.error());
    conn.emplace(std::move(*opened));
    xcb_connection_t* c = conn->get();
    if (!extension_present(c, &xcb_composite_id) || !extension_present(c, &xcb_damage_id)) {
      conn.reset();
      return CaptureError::unsupported("window stills without the Composite and DAMAGE extensions");
    }
    auto composite = xcb_composite_query_version(c, 0, 4);
    auto damage = xcb_damage_query_version(c, 1, 1);
    std::free(xcb_composite_query_version_reply(c, composite, nullptr));
    std::free(xcb_damage_query_version_reply(c, damage, nullptr));
    shm = query_shm_support(c).shm;
    atoms = Atoms::intern(c);
    damage_event = xcb_get_extension_data(c, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
    return std::nullopt;
  }

  // Notes which redirected windows have painted since their redirect.
  void drain_events() {
    xcb_connection_t* c = conn->get();
    while (auto* event = xcb_poll_for_event(c)) {
      if ((event->response_type & 0x7f) == damage_event) {
        const auto* e = reinterpret_cast<xcb_damage_notify_event_t*>(event);
        if (auto it = redirected.find(e->drawable); it != redirected.end()) {
          it->second.painted = true;
          xcb_damage_subtract(c, e->damage, XCB_NONE, XCB_NONE);
        }
      }
      std::free(event);
    }
  }

  // Unredirects (and stops watching the damage of) every window `drop` picks.
  template <typename Pick>
  void release_if(Pick drop) {
    if (!conn || conn->broken()) {
      redirected.clear();  // the server let go of them with the connection
      return;
    }
    xcb_connection_t* c = conn->get();
    bool released = false;
    for (auto it = redirected.begin(); it != redirected.end();) {
      if (drop(*it)) {
        xcb_damage_destroy(c, it->second.damage);
        xcb_composite_unredirect_window(c, it->first, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        it = redirected.erase(it);
        released = true;
      } else {
        ++it;
      }
    }
    if (released) xcb_flush(c);
  }

  void release_unasked(Clock::time_point now) {
    release_if([now](const auto& entry) { return now - entry.second.asked > kKeepRedirected; });
  }

  // Redirects the windows not yet redirected and waits a little for their first paint:
  // the server seeds a new window pixmap from the screen, which for a covered window
  // holds the windows in front of it.
  void redirect_new(std::vector<Pending>& pending, Clock::time_point now) {
    xcb_connection_t* c = conn->get();
    bool any_new = false;
    for (auto& p : pending) {
      auto [it, added] = redirected.try_emplace(p.window);
      it->second.asked = now;
      if (!added) continue;
      it->second.damage = xcb_generate_id(c);
      xcb_damage_create(c, it->second.damage, p.window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
      xcb_composite_redirect_window(c, p.window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
      any_new = true;
    }
    if (!any_new) return;
    xcb_flush(c);
    const auto deadline = Clock::now() + kFirstPaintWait;
    auto unpainted = [&] {
      return std::any_of(pending.begin(), pending.end(), [&](const Pending& p) {
        const auto it = redirected.find(p.window);
        return it != redirected.end() && !it->second.painted;
      });
    };
    drain_events();
    while (unpainted() && Clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 1)));
      drain_events();
      if (conn->broken()) return;
    }
  }

  std::vector<capture::CaptureResult<capture::Thumbnail>> take(std::span<const capture::WindowId> ids,
                                                               std::uint32_t max_width,
                                                               std::uint32_t max_height, bool jpeg) {
    std::vector<capture::CaptureResult<capture::Thumbnail>> out(ids.size(), std::unexpected(no_frame()));
    if (ids.empty()) return out;
    if (auto failed = connect()) {
      std::fill(out.begin(), out.end(), std::unexpected(*failed));
      return out;
    }
    xcb_connection_t* c = conn->get();
    const auto now = Clock::now();
    drain_events();
    release_unasked(now);

    // One round trip for the root and every window's facts.
    std::vector<xcb_window_t> windows;
    for (const auto id : ids) windows.push_back(id <= 0xFFFFFFFFu ? static_cast<xcb_window_t>(id) : 0);
    const RootFacts root = read_root(c, atoms, conn->root());
    const auto props = read_clients(c, atoms, conn->root(), windows);
    const auto current = root.has_window_manager ? root.current_desktop : std::nullopt;

    std::vector<Pending> pending;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const ClientProps* p = i < props.size() ? &props[i] : nullptr;
      if (windows[i] == 0 || p == nullptr || !p->exists || !root.manages(windows[i])) {
        out[i] = std::unexpected(CaptureError::window_not_found(ids[i]));
        continue;
      }
      // Minimised and other-desktop windows have no pixels to grab. A window under 2 px on
      // a side still has its pixels: its still comes out at the smallest size, 2 px.
      if (classify_client(p->visibility(), current) != WindowProbe::OnScreen || p->width == 0 ||
          p->height == 0) {
        continue;
      }
      pending.push_back({.index = i, .window = windows[i], .props = p});
    }
    if (pending.empty()) return out;
    redirect_new(pending, now);

    // Name every pixmap and ask for its size, then read the answers.
    for (auto& p : pending) {
      p.pixmap = xcb_generate_id(c);
      p.name = xcb_composite_name_window_pixmap_checked(c, p.window, p.pixmap);
      p.geometry = xcb_get_geometry(c, p.pixmap);
    }
    std::size_t total = 0;
    for (auto& p : pending) {
      xcb_generic_error_t* error = xcb_request_check(c, p.name);
      xcb_generic_error_t* geometry_error = nullptr;
      auto geometry = adopt_reply(xcb_get_geometry_reply(c, p.geometry, &geometry_error), &geometry_error);
      if (error != nullptr || !geometry) {
        std::free(error);
        if (error == nullptr) xcb_free_pixmap(c, p.pixmap);
        p.pixmap = 0;
        continue;
      }
      p.width = p.props->width;
      p.height = p.props->height;
      p.border = geometry->width > p.width ? (geometry->width - p.width) / 2 : 0;
      p.width = std::min<std::uint32_t>(p.width, geometry->width);
      p.height = std::min<std::uint32_t>(p.height, geometry->height);
      p.offset = total;
      total += std::size_t{p.width} * p.height * 4;
    }

    // Every grab is sent before the first is read.
    const bool use_shm = shm && total > 0 && segment.ensure(c, total);
    std::vector<xcb_shm_get_image_cookie_t> shm_cookies(pending.size());
    std::vector<xcb_get_image_cookie_t> plain_cookies(pending.size());
    for (std::size_t k = 0; k < pending.size(); ++k) {
      const auto& p = pending[k];
      if (p.pixmap == 0) continue;
      const auto x = static_cast<std::int16_t>(p.border);
      const auto w = static_cast<std::uint16_t>(p.width);
      const auto h = static_cast<std::uint16_t>(p.height);
      if (use_shm) {
        shm_cookies[k] = xcb_shm_get_image(c, p.pixmap, x, x, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                           segment.seg(), static_cast<std::uint32_t>(p.offset));
      } else {
        plain_cookies[k] = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, p.pixmap, x, x, w, h, ~0u);
      }
    }
    for (std::size_t k = 0; k < pending.size(); ++k) {
      auto& p = pending[k];
      if (p.pixmap == 0) continue;
      const std::uint8_t* pixels = nullptr;
      XReply<xcb_get_image_reply_t> plain;
      xcb_generic_error_t* error = nullptr;
      const std::size_t bytes = std::size_t{p.width} * p.height * 4;
      if (use_shm) {
        auto reply = adopt_reply(xcb_shm_get_image_reply(c, shm_cookies[k], &error), &error);
        if (reply && reply->size >= bytes) pixels = segment.data() + p.offset;
      } else {
        plain = adopt_reply(xcb_get_image_reply(c, plain_cookies[k], &error), &error);
        if (plain && static_cast<std::size_t>(xcb_get_image_data_length(plain.get())) >= bytes) {
          pixels = xcb_get_image_data(plain.get());
        }
      }
      xcb_free_pixmap(c, p.pixmap);
      if (pixels == nullptr) continue;
      out[p.index] = picture_of(p, pixels, max_width, max_height, jpeg);
    }
    xcb_flush(c);
    return out;
  }

  // The grabbed pixels, without client-side decorations, opaque when the window has no
  // alpha, taken down to the still's size and encoded.
  capture::CaptureResult<capture::Thumbnail> picture_of(const Pending& p, const std::uint8_t* pixels,
                                                        std::uint32_t max_width, std::uint32_t max_height,
                                                        bool jpeg) {
    capture::CropRegion region{0, 0, p.width, p.height};
    if (p.props->frame_extents && extents_fit(*p.props->frame_extents, p.width, p.height)) {
      const auto& e = *p.props->frame_extents;
      const capture::ContentRect rect{static_cast<double>(e[0]), static_cast<double>(e[2]),
                                      static_cast<double>(p.width - e[0] - e[1]),
                                      static_cast<double>(p.height - e[2] - e[3])};
      if (auto crop = capture::content_crop(p.width, p.height, rect, 1.0)) region = *crop;
    }
    const std::uint32_t stride = p.width * 4;
    const std::uint8_t* origin = pixels + std::size_t{region.y} * stride + std::size_t{region.x} * 4;
    const std::size_t bytes = std::size_t{p.width} * p.height * 4;
    const image::ImageView view{origin, bytes - static_cast<std::size_t>(origin - pixels), region.width,
                                region.height, stride, image::PixelFormat::Bgra};
    const PixelSize target = snapshot_target_size(region.width, region.height, 1.0, max_width, max_height);
    auto scaled = image::resize_area(view, target.width, target.height, image::Alpha::Premultiplied);
    if (!scaled) return std::unexpected(CaptureError::backend("image encode: " + scaled.error().message()));
    if (p.props->depth != 32) {
      force_opaque_in_place(scaled->pixels.data(), std::size_t{scaled->width} * scaled->height);
    }
    return encode_snapshot({scaled->pixels.data(), scaled->pixels.size(), scaled->width, scaled->height,
                            scaled->stride()},
                           max_width, max_height, jpeg);
  }
};

StillCapture::StillCapture() : impl_(std::make_unique<Impl>()) {}
StillCapture::~StillCapture() = default;

std::vector<capture::CaptureResult<capture::Thumbnail>> StillCapture::take(
    std::span<const capture::WindowId> windows, std::uint32_t max_width, std::uint32_t max_height, bool jpeg) {
  std::lock_guard lock(impl_->mutex);
  return impl_->take(windows, max_width, max_height, jpeg);
}

void StillCapture::keep_only(std::span<const capture::WindowId> windows) {
  std::lock_guard lock(impl_->mutex);
  impl_->release_if([windows](const auto& entry) {
    return std::find(windows.begin(), windows.end(), capture::WindowId{entry.first}) == windows.end();
  });
}

std::size_t StillCapture::redirected_count() {
  std::lock_guard lock(impl_->mutex);
  return impl_->redirected.size();
}

}  // namespace brelvano::capture_x11
