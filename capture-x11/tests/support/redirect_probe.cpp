/*
 * Tries to name the window's composite pixmap and takes success as proof of redirection; the
 * checked request makes the server's refusal readable right away.
 */
#include "support/redirect_probe.hpp"

#include <xcb/composite.h>

#include <cstdlib>

namespace brelvano::capture_x11::testing {

bool window_redirected(xcb_window_t window) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  // The Composite extension expects a client to announce its version before it makes other
  // requests.
  std::free(xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_generic_error_t* error = xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, window, pixmap));
  const bool named = error == nullptr;
  std::free(error);
  if (named) xcb_free_pixmap(c, pixmap);
  xcb_disconnect(c);
  return named;
}

}  // namespace brelvano::capture_x11::testing
