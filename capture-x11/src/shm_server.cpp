#include "shm_server.hpp"

#include <unistd.h>
#include <xcb/shm.h>

#include <cstdlib>

#include "xconn.hpp"

namespace brelvano::capture_x11 {
namespace {

bool is_rgb(const xcb_render_directformat_t& d) {
  return d.red_shift == 16 && d.red_mask == 0xff && d.green_shift == 8 && d.green_mask == 0xff &&
         d.blue_shift == 0 && d.blue_mask == 0xff;
}

}  // namespace

ShmSupport query_shm_support(xcb_connection_t* conn) {
  ShmSupport support;
  if (!extension_present(conn, &xcb_shm_id)) {
    return support;
  }
  const auto shm_cookie = xcb_shm_query_version(conn);
  const bool have_render = extension_present(conn, &xcb_render_id);
  xcb_render_query_version_cookie_t version_cookie{};
  xcb_render_query_pict_formats_cookie_t formats_cookie{};
  if (have_render) {
    version_cookie = xcb_render_query_version(conn, 0, 11);
    formats_cookie = xcb_render_query_pict_formats(conn);
  }
  auto shm = adopt_reply(xcb_shm_query_version_reply(conn, shm_cookie, nullptr), nullptr);
  support.shm = shm && (shm->major_version > 1 ||
                        (shm->major_version == 1 && shm->minor_version >= 2));
  support.shared_pixmaps = support.shm && shm->shared_pixmaps != 0 &&
                           shm->pixmap_format == XCB_IMAGE_FORMAT_Z_PIXMAP;
  if (!have_render) {
    return support;
  }
  std::free(xcb_render_query_version_reply(conn, version_cookie, nullptr));
  auto formats =
      adopt_reply(xcb_render_query_pict_formats_reply(conn, formats_cookie, nullptr), nullptr);
  if (!formats) {
    return support;
  }
  RenderFormats found;
  auto it = xcb_render_query_pict_formats_formats_iterator(formats.get());
  for (; it.rem > 0; xcb_render_pictforminfo_next(&it)) {
    const auto& f = *it.data;
    if (f.type != XCB_RENDER_PICT_TYPE_DIRECT || !is_rgb(f.direct)) {
      continue;
    }
    if (f.depth == 32 && f.direct.alpha_shift == 24 && f.direct.alpha_mask == 0xff) {
      found.argb32 = f.id;
    } else if (f.depth == 24 && f.direct.alpha_mask == 0) {
      found.rgb24 = f.id;
    }
  }
  if (found.argb32 != 0 && found.rgb24 != 0) {
    support.render = found;
  }
  return support;
}

std::optional<ServerSegment> XSegmentServer::attach(int fd, std::uint32_t width,
                                                    std::uint32_t height) {
  ServerSegment segment;
  segment.seg = xcb_generate_id(conn_);
  // libxcb sends and then closes the descriptor.
  if (auto* error = xcb_request_check(conn_, xcb_shm_attach_fd_checked(conn_, segment.seg, fd, 0))) {
    std::free(error);
    return std::nullopt;
  }
  if (!pictures_ || width > 0x7fff || height > 0x7fff) {
    return segment;
  }
  // Without the pixmap the segment still serves a plain SHM GetImage.
  const xcb_pixmap_t pixmap = xcb_generate_id(conn_);
  const xcb_render_picture_t picture = xcb_generate_id(conn_);
  auto make_pixmap = xcb_shm_create_pixmap_checked(conn_, pixmap, root_,
                                                   static_cast<std::uint16_t>(width),
                                                   static_cast<std::uint16_t>(height), 32,
                                                   segment.seg, 0);
  auto make_picture =
      xcb_render_create_picture_checked(conn_, picture, pixmap, pictures_->argb32, 0, nullptr);
  auto* pixmap_error = xcb_request_check(conn_, make_pixmap);
  auto* picture_error = xcb_request_check(conn_, make_picture);
  if (pixmap_error == nullptr && picture_error == nullptr) {
    segment.pixmap = pixmap;
    segment.picture = picture;
  } else {
    if (picture_error == nullptr) {
      xcb_render_free_picture(conn_, picture);
    }
    if (pixmap_error == nullptr) {
      xcb_free_pixmap(conn_, pixmap);
    }
  }
  std::free(pixmap_error);
  std::free(picture_error);
  return segment;
}

void XSegmentServer::detach(const ServerSegment& segment) {
  if (segment.picture != 0) {
    xcb_render_free_picture(conn_, segment.picture);
  }
  if (segment.pixmap != 0) {
    xcb_free_pixmap(conn_, segment.pixmap);
  }
  xcb_shm_detach(conn_, segment.seg);
}

}  // namespace brelvano::capture_x11
