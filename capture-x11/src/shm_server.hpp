#pragma once

// Segments of the stream's pool as the X server knows them: an MIT-SHM
// attachment through a memfd and, for windows without an alpha channel, a
// 32-bit shared pixmap with a RENDER picture on it. Composing the window's
// 24-bit picture into that picture makes the server write every pixel with
// alpha 255 straight into our memory, so the frame needs no pass of its own.

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <optional>

#include "shm_pool.hpp"

namespace brelvano::capture_x11 {

// The RENDER formats the opaque path needs.
struct RenderFormats {
  xcb_render_pictformat_t argb32 = 0;  // depth 32, a8r8g8b8
  xcb_render_pictformat_t rgb24 = 0;   // depth 24, x8r8g8b8
};

// What the server offers: MIT-SHM 1.2 (descriptor passing), shared pixmaps,
// and RENDER with the two formats. Sends its queries and reads the replies.
struct ShmSupport {
  bool shm = false;
  bool shared_pixmaps = false;
  std::optional<RenderFormats> render;
};
ShmSupport query_shm_support(xcb_connection_t* conn);

class XSegmentServer final : public SegmentServer {
 public:
  // With `pictures`, every segment also gets a 32-bit pixmap and picture.
  XSegmentServer(xcb_connection_t* conn, xcb_window_t root, std::optional<RenderFormats> pictures)
      : conn_(conn), root_(root), pictures_(pictures) {}

  std::optional<ServerSegment> attach(int fd, std::uint32_t width, std::uint32_t height) override;
  void detach(const ServerSegment& segment) override;

  bool pictures() const { return pictures_.has_value(); }

 private:
  xcb_connection_t* conn_;
  xcb_window_t root_;
  std::optional<RenderFormats> pictures_;
};

}  // namespace brelvano::capture_x11
