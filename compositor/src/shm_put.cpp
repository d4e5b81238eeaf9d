/*
 * Copies rectangles of pixels into an X window through shared memory, on the XCB connection
 * beneath the caller's Xlib display. The server and window are checked once at creation, so later
 * puts rely on the pixel layout. Each put waits for the server to finish with the previous one,
 * grows the segment if needed, fills all of it and only then queues requests. The connection is
 * borrowed and must outlive the object; the segment and graphics context are owned by it.
 */
#include "shm_put.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>

#include "brelvano/compositor/log.hpp"

// Xlib last: its macros (None, Status, ...) would clash with the headers above.
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

namespace brelvano::compositor {
namespace {

xcb_connection_t* as_connection(void* c) { return static_cast<xcb_connection_t*>(c); }

// Whether the window's pixels are 32-bit words 0xAARRGGBB in the server's byte order, which
// must be least significant first: the B, G, R, A bytes the canvas is read back as.
bool takes_bgra_words(xcb_connection_t* c, xcb_window_t window, std::uint8_t& depth) {
  // The setup data belongs to the connection and is not freed, unlike the two replies below.
  const xcb_setup_t* setup = xcb_get_setup(c);
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
  auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
  bool fits = false;
  if (geometry != nullptr && attributes != nullptr && (geometry->depth == 24 || geometry->depth == 32)) {
    depth = geometry->depth;
    bool words = false;
    // Depth and storage size are separate: a server may pack depth 24 into 24 bits, which would
    // not match the four bytes per pixel that put() writes.
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
      if (f.data->depth == depth) words = f.data->bits_per_pixel == 32;
    }
    // The window reports only its visual's id, so the colour masks have to be looked up through
    // the screens and depths. The break leaves the innermost loop; the outer two stop once fits is
    // set.
    for (auto s = xcb_setup_roots_iterator(setup); s.rem > 0 && !fits; xcb_screen_next(&s)) {
      for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem > 0 && !fits; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
          if (v.data->visual_id != attributes->visual) continue;
          fits = words && v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v.data->red_mask == 0xFF0000 &&
                 v.data->green_mask == 0xFF00 && v.data->blue_mask == 0xFF;
          break;
        }
      }
    }
  }
  std::free(geometry);
  std::free(attributes);
  return fits;
}

}  // namespace

std::unique_ptr<ShmWindowPut> ShmWindowPut::create(void* x11_display, unsigned long window) {
  if (x11_display == nullptr || window == 0) return nullptr;
  xcb_connection_t* c = XGetXCBConnection(static_cast<Display*>(x11_display));
  if (c == nullptr || xcb_connection_has_error(c) != 0) return nullptr;
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
  if (shm == nullptr || shm->present == 0) return nullptr;
  auto* version = xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr);
  if (version == nullptr) return nullptr;
  std::free(version);
  auto out = std::unique_ptr<ShmWindowPut>(new ShmWindowPut());
  out->connection_ = c;
  out->window_ = static_cast<xcb_window_t>(window);
  // Returning here runs the destructor with gc_ still 0, which is why it tests gc_ before freeing.
  if (!takes_bgra_words(c, out->window_, out->depth_)) return nullptr;
  out->gc_ = xcb_generate_id(c);
  const std::uint32_t no_exposures = 0;
  xcb_create_gc(c, out->gc_, out->window_, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
  return out;
}

ShmWindowPut::~ShmWindowPut() {
  xcb_connection_t* c = as_connection(connection_);
  release_segment();
  if (gc_ != 0) xcb_free_gc(c, gc_);
  xcb_flush(c);
}

// The server handles a connection's requests in order, so the reply to the marker request means
// the puts before it have been carried out. Its content does not matter. Without a marker this
// returns at once.
void ShmWindowPut::settle() {
  if (!pending_) return;
  xcb_get_input_focus_cookie_t cookie{*pending_};
  std::free(xcb_get_input_focus_reply(as_connection(connection_), cookie, nullptr));
  pending_.reset();
}

// Waits before detaching, then clears the fields, so a second call does nothing and the next
// reserve() starts afresh.
void ShmWindowPut::release_segment() {
  settle();
  if (segment_ != 0) xcb_shm_detach(as_connection(connection_), segment_);
  if (memory_ != nullptr) shmdt(memory_);
  segment_ = 0;
  memory_ = nullptr;
  size_ = 0;
}

// Growing discards the old contents, so it must come before any fill. After a failure size_ is 0
// and a later call tries again, unless broken_ was set.
bool ShmWindowPut::reserve(std::size_t bytes) {
  if (bytes <= size_) return true;
  release_segment();
  // Whole MiBs, so that a change that grows a little does not make a segment each frame.
  constexpr std::size_t kStep = std::size_t{1} << 20;
  // A 1920 × 1080 canvas needs 8294400 bytes and gets 8 MiB.
  const std::size_t size = (bytes + kStep - 1) / kStep * kStep;
  const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* memory = shmat(id, nullptr, 0);
  if (memory == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  xcb_connection_t* c = as_connection(connection_);
  const std::uint32_t segment = xcb_generate_id(c);
  // Waits for the server's answer, so its attachment exists before the removal mark below. The
  // final 1 makes that attachment read-only.
  xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_checked(c, segment, static_cast<std::uint32_t>(id), 1));
  // Marked for removal at once: it goes when the server and this process have both let go,
  // whatever becomes of either.
  shmctl(id, IPC_RMID, nullptr);
  if (error != nullptr) {
    std::free(error);
    shmdt(memory);
    broken_ = true;
    log_target(kLogTarget)->info("canvas surface: the X server cannot attach shared memory; presents swap");
    return false;
  }
  segment_ = segment;
  memory_ = static_cast<std::uint8_t*>(memory);
  size_ = size;
  return true;
}

bool ShmWindowPut::put(std::span<const gpu::ScissorRect> rects, const PresentSurface::PutFill& fill) {
  if (broken_) return false;
  std::size_t total = 0;
  for (const gpu::ScissorRect& r : rects) {
    // The protocol carries sizes in 16 unsigned bits and positions in 16 signed ones; without this
    // test the casts below would wrap, 70000 becoming 4464.
    if (r.w <= 0 || r.h <= 0 || r.w > 0xFFFF || r.h > 0xFFFF || r.x < 0 || r.y < 0 || r.x > 0x7FFF || r.y > 0x7FFF) {
      return false;
    }
    total += std::size_t{4} * static_cast<std::size_t>(r.w) * static_cast<std::size_t>(r.h);
  }
  if (total == 0) return true;
  settle();
  if (!reserve(total)) return false;
  // Rectangles are packed without gaps: after one of 10 × 2 pixels the next starts at byte 80. The
  // second loop must step the offset in the same way.
  std::size_t offset = 0;
  for (const gpu::ScissorRect& r : rects) {
    if (!fill(r, memory_ + offset, std::size_t{4} * static_cast<std::size_t>(r.w))) return false;
    offset += std::size_t{4} * static_cast<std::size_t>(r.w) * static_cast<std::size_t>(r.h);
  }
  xcb_connection_t* c = as_connection(connection_);
  offset = 0;
  for (const gpu::ScissorRect& r : rects) {
    const auto w = static_cast<std::uint16_t>(r.w);
    const auto h = static_cast<std::uint16_t>(r.h);
    xcb_shm_put_image(c, window_, gc_, w, h, 0, 0, w, h, static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(r.y),
                      depth_, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment_, static_cast<std::uint32_t>(offset));
    offset += std::size_t{4} * w * h;
  }
  // Sent after the puts as their marker; settle() collects the reply before the memory is written
  // again.
  pending_ = xcb_get_input_focus(c).sequence;
  xcb_flush(c);
  return true;
}

}  // namespace brelvano::compositor
