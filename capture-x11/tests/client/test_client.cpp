// A small X client for the capture tests: one top-level window painted in four
// known colours (red, green, blue and #123456 quadrants), driven by commands on
// stdin ("resize W H", "fill RRGGBB", "rect X Y W H RRGGBB", "paint", "close"; "popup X Y W H RRGGBB"
// maps an override-redirect menu window of one colour and answers "popup <id>",
// "popdown <id>" destroys it; "withdraw" destroys the window and keeps the process
// running) and answering on stdout ("ready <id>", "ok").
// "--frame-extents L,R,T,B" sets _GTK_FRAME_EXTENTS, as GTK does for
// client-side shadows.
// Options make it misbehave the way real clients can: a huge title, a title
// that is not UTF-8, or an icon property whose sizes exceed its data.

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return a;
}

struct Options {
  std::string title = "Brelvano test client";
  std::uint16_t width = 400;
  std::uint16_t height = 300;
  std::size_t title_bytes = 0;
  bool invalid_title = false;
  bool bad_icon = false;
  std::vector<std::uint32_t> icon;  // _NET_WM_ICON words
  std::size_t icon_bytes = 0;       // a huge _NET_WM_ICON: one 16 x 16 record, then junk
  std::vector<std::uint32_t> frame_extents;
};

void fill(xcb_connection_t* c, xcb_window_t w, xcb_gcontext_t gc, std::uint16_t width,
          std::uint16_t height, std::uint32_t colour) {
  const xcb_rectangle_t all{0, 0, width, height};
  xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
  xcb_poly_fill_rectangle(c, w, gc, 1, &all);
  xcb_flush(c);
}

void paint(xcb_connection_t* c, xcb_window_t w, xcb_gcontext_t gc, std::uint16_t width,
           std::uint16_t height) {
  const std::uint32_t colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0x123456};
  const std::int16_t hw = static_cast<std::int16_t>(width / 2);
  const std::int16_t hh = static_cast<std::int16_t>(height / 2);
  const xcb_rectangle_t rects[4] = {
      {0, 0, static_cast<std::uint16_t>(hw), static_cast<std::uint16_t>(hh)},
      {hw, 0, static_cast<std::uint16_t>(width - hw), static_cast<std::uint16_t>(hh)},
      {0, hh, static_cast<std::uint16_t>(hw), static_cast<std::uint16_t>(height - hh)},
      {hw, hh, static_cast<std::uint16_t>(width - hw), static_cast<std::uint16_t>(height - hh)},
  };
  for (int i = 0; i < 4; ++i) {
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colours[i]);
    xcb_poly_fill_rectangle(c, w, gc, 1, &rects[i]);
  }
  xcb_flush(c);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--title" && i + 1 < argc) {
      o.title = argv[++i];
    } else if (arg == "--size" && i + 1 < argc) {
      unsigned w = 0, h = 0;
      std::sscanf(argv[++i], "%ux%u", &w, &h);
      o.width = static_cast<std::uint16_t>(w);
      o.height = static_cast<std::uint16_t>(h);
    } else if (arg == "--title-bytes" && i + 1 < argc) {
      o.title_bytes = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--invalid-title") {
      o.invalid_title = true;
    } else if (arg == "--bad-icon") {
      o.bad_icon = true;
    } else if (arg == "--icon" && i + 1 < argc) {
      // "W,H,AARRGGBB": one record of a single colour; repeatable. W or H 0 is a record
      // without pixels.
      unsigned w = 0, h = 0, argb = 0;
      std::sscanf(argv[++i], "%u,%u,%x", &w, &h, &argb);
      o.icon.push_back(w);
      o.icon.push_back(h);
      o.icon.insert(o.icon.end(), std::size_t{w} * h, argb);
    } else if (arg == "--icon-bytes" && i + 1 < argc) {
      o.icon_bytes = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--frame-extents" && i + 1 < argc) {
      unsigned l = 0, r = 0, t = 0, b = 0;
      std::sscanf(argv[++i], "%u,%u,%u,%u", &l, &r, &t, &b);
      o.frame_extents = {l, r, t, b};
    }
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::cerr << "test client: no display\n";
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t w = xcb_generate_id(c);
  const std::uint32_t values[] = {screen->black_pixel,
                                  XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 50, 50, o.width, o.height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);

  std::string title = o.title;
  if (o.title_bytes > 0) {
    title.assign(o.title_bytes, 'x');
  }
  if (o.invalid_title) {
    title = "Broken \xff\xfe title \xc3";
  }
  const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
  // Large values go in pieces: one request may not exceed the server's limit.
  const std::size_t chunk = 64 * 1024;
  for (std::size_t off = 0; off < title.size() || off == 0; off += chunk) {
    const std::size_t n = std::min(chunk, title.size() - off);
    xcb_change_property(c, off == 0 ? XCB_PROP_MODE_REPLACE : XCB_PROP_MODE_APPEND, w,
                        atom(c, "_NET_WM_NAME"), utf8, 8, static_cast<std::uint32_t>(n),
                        title.data() + off);
    if (title.empty()) {
      break;
    }
  }
  const std::string short_title = title.substr(0, 256);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(short_title.size()), short_title.data());
  const char wm_class[] = "brelvano-test-client\0BrelvanoTestClient";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      sizeof wm_class, wm_class);
  const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32,
                      1, &pid);
  if (o.bad_icon) {
    // Claims a 5000 x 5000 image and carries four pixels.
    const std::uint32_t icon[] = {5000, 5000, 0xffff0000, 0xffff0000, 0xffff0000, 0xffff0000};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_ICON"), XCB_ATOM_CARDINAL,
                        32, 6, icon);
  }
  if (!o.icon.empty()) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_ICON"), XCB_ATOM_CARDINAL, 32,
                        static_cast<std::uint32_t>(o.icon.size()), o.icon.data());
  }
  if (o.frame_extents.size() == 4) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_GTK_FRAME_EXTENTS"),
                        XCB_ATOM_CARDINAL, 32, 4, o.frame_extents.data());
  }
  if (o.icon_bytes > 0) {
    // Written before the window is mapped, in requests as large as the server takes:
    // a window manager re-reads the whole property at every change of a managed window,
    // so appending to a mapped one would cost it the square of the size.
    const std::size_t max_words =
        std::max<std::size_t>(1024, std::size_t{xcb_get_maximum_request_length(c)} - 64);
    std::vector<std::uint32_t> words(std::min<std::size_t>(max_words, (o.icon_bytes + 3) / 4), 0xFF00FF00u);
    words[0] = 16;
    words[1] = 16;
    words[2 + 256] = 1000000;  // then a record that claims far more than is left
    words[3 + 256] = 1000000;
    const xcb_atom_t icon_atom = atom(c, "_NET_WM_ICON");
    for (std::size_t off = 0; off < o.icon_bytes; off += words.size() * 4) {
      xcb_change_property(c, off == 0 ? XCB_PROP_MODE_REPLACE : XCB_PROP_MODE_APPEND, w, icon_atom,
                          XCB_ATOM_CARDINAL, 32, static_cast<std::uint32_t>(words.size()), words.data());
      if (off == 0) {
        words.assign(words.size(), 0x7FFFFFFFu);
      }
      std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
  }
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, w, 0, nullptr);
  xcb_map_window(c, w);
  xcb_flush(c);

  std::uint16_t width = o.width;
  std::uint16_t height = o.height;
  bool announced = false;
  const int xfd = xcb_get_file_descriptor(c);
  std::string line;
  while (true) {
    while (auto* event = xcb_poll_for_event(c)) {
      const std::uint8_t type = event->response_type & 0x7f;
      if (type == XCB_EXPOSE || type == XCB_MAP_NOTIFY) {
        paint(c, w, gc, width, height);
        if (!announced) {
          announced = true;
          std::cout << "ready " << w << std::endl;
        }
      } else if (type == XCB_CONFIGURE_NOTIFY) {
        auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
        if (e->window == w && (e->width != width || e->height != height)) {
          width = e->width;
          height = e->height;
          paint(c, w, gc, width, height);
        }
      }
      std::free(event);
    }
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return 0;
    }
    pollfd fds[2] = {{xfd, POLLIN, 0}, {0, POLLIN, 0}};
    ::poll(fds, 2, 100);
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      if (!std::getline(std::cin, line)) {
        xcb_disconnect(c);
        return 0;
      }
      if (line.rfind("resize ", 0) == 0) {
        unsigned nw = 0, nh = 0;
        std::sscanf(line.c_str() + 7, "%u %u", &nw, &nh);
        const std::uint32_t size[] = {nw, nh};
        xcb_configure_window(c, w, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        xcb_flush(c);
        std::cout << "ok" << std::endl;
      } else if (line.rfind("fill ", 0) == 0) {
        fill(c, w, gc, width, height,
             static_cast<std::uint32_t>(std::strtoul(line.c_str() + 5, nullptr, 16)));
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        std::cout << "ok" << std::endl;
      } else if (line.rfind("rect ", 0) == 0) {
        // A small part of the window in one colour: X Y W H RRGGBB.
        int rx = 0, ry = 0;
        unsigned rw = 1, rh = 1, colour = 0;
        std::sscanf(line.c_str() + 5, "%d %d %u %u %x", &rx, &ry, &rw, &rh, &colour);
        const xcb_rectangle_t part{static_cast<std::int16_t>(rx), static_cast<std::int16_t>(ry),
                                   static_cast<std::uint16_t>(rw), static_cast<std::uint16_t>(rh)};
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        xcb_poly_fill_rectangle(c, w, gc, 1, &part);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        std::cout << "ok" << std::endl;
      } else if (line == "paint") {
        paint(c, w, gc, width, height);
        std::cout << "ok" << std::endl;
      } else if (line.rfind("popup ", 0) == 0) {
        // An override-redirect window of this client, as a menu is: X Y W H RRGGBB.
        int px = 0, py = 0;
        unsigned pw = 1, ph = 1, colour = 0;
        std::sscanf(line.c_str() + 6, "%d %d %u %u %x", &px, &py, &pw, &ph, &colour);
        const xcb_window_t p = xcb_generate_id(c);
        const std::uint32_t values[] = {colour, 1, XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, p, screen->root, static_cast<std::int16_t>(px),
                          static_cast<std::int16_t>(py), static_cast<std::uint16_t>(pw),
                          static_cast<std::uint16_t>(ph), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        const xcb_atom_t type = atom(c, "_NET_WM_WINDOW_TYPE_POPUP_MENU");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, p, atom(c, "_NET_WM_WINDOW_TYPE"),
                            XCB_ATOM_ATOM, 32, 1, &type);
        xcb_map_window(c, p);
        fill(c, p, gc, static_cast<std::uint16_t>(pw), static_cast<std::uint16_t>(ph), colour);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        std::cout << "popup " << p << std::endl;
      } else if (line.rfind("popdown ", 0) == 0) {
        xcb_destroy_window(c, static_cast<xcb_window_t>(std::strtoul(line.c_str() + 8, nullptr, 10)));
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        std::cout << "ok" << std::endl;
      } else if (line == "withdraw") {
        xcb_destroy_window(c, w);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        std::cout << "ok" << std::endl;
      } else if (line == "close") {
        xcb_destroy_window(c, w);
        xcb_flush(c);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        std::cout << "closed" << std::endl;
        xcb_disconnect(c);
        return 0;
      }
    }
  }
}
