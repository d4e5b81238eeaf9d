/*
 * Reads from the X server what is known about client windows and about the root window, and turns
 * the raw properties into plain values. Reads of many windows send all their requests first and
 * collect the replies afterwards, so the waiting does not grow by a round trip for every property.
 * Root facts tell which windows are managed and in what order they are stacked, and the per-window
 * facts then yield the pid, the visibility and the visible frame. Nothing is kept between calls;
 * the caller supplies the connection and the atoms.
 */
#include "clients.hpp"

#include "brelvano/core/desktop.hpp"

#include <xcb/randr.h>
#include <xcb/res.h>

#include <algorithm>
#include <cstring>

#include "text.hpp"

namespace brelvano::capture_x11 {
namespace {

constexpr std::uint32_t kTextCap = 4 * kMaxTextBytes;  // bytes asked for; UTF-8 is capped later
constexpr std::uint32_t kListCap = 64 * 4;             // atoms in a type or state list
constexpr std::uint32_t kClientListCap = 4096 * 4;     // windows in a client list

WindowType type_from_atom(const Atoms& a, xcb_atom_t atom) {
  const std::pair<xcb_atom_t, WindowType> table[] = {
      {a.type_normal, WindowType::Normal},
      {a.type_dialog, WindowType::Dialog},
      {a.type_utility, WindowType::Utility},
      {a.type_toolbar, WindowType::Toolbar},
      {a.type_splash, WindowType::Splash},
      {a.type_menu, WindowType::Menu},
      {a.type_dropdown_menu, WindowType::DropdownMenu},
      {a.type_popup_menu, WindowType::PopupMenu},
      {a.type_combo, WindowType::Combo},
      {a.type_dnd, WindowType::Dnd},
      {a.type_tooltip, WindowType::Tooltip},
      {a.type_notification, WindowType::Notification},
      {a.type_dock, WindowType::Dock},
      {a.type_desktop, WindowType::Desktop},
  };
  for (const auto& [candidate, type] : table) {
    // An atom field left at XCB_ATOM_NONE must not match a zero found in a window's type list.
    if (candidate != XCB_ATOM_NONE && candidate == atom) {
      return type;
    }
  }
  return WindowType::None;
}

// Text properties hold 8-bit units, so another format gives an empty string. A type that is
// neither UTF-8 nor compound text is read as Latin-1, the encoding of STRING.
std::string text_of(const Atoms& atoms, const Property& p) {
  if (p.format != 8) {
    return {};
  }
  if (p.type == atoms.utf8_string) {
    return make_valid_utf8(p.bytes());
  }
  if (p.type == atoms.compound_text) {
    return compound_text_to_utf8(p.bytes());
  }
  return latin1_to_utf8(p.bytes());
}

// The pending requests of one window. The optional ones are set only if the request was sent, and
// each cookie held here is redeemed once in the reply pass.
struct Cookies {
  xcb_get_window_attributes_cookie_t attributes;
  xcb_get_geometry_cookie_t geometry;
  xcb_translate_coordinates_cookie_t position;
  xcb_get_property_cookie_t net_wm_name, wm_name, wm_class, net_wm_pid, type, state, desktop,
      opacity, wm_state, transient_for, frame_extents, gtk_app_id;
  std::optional<xcb_get_property_cookie_t> manager_extents, normal_hints;
  std::optional<xcb_res_query_client_ids_cookie_t> res;
};

}  // namespace

// The order is left, right, top, bottom. Sums are taken in 64 bits, since 0xFFFFFFFF + 1 would
// wrap to 0 and seem to fit. The strict comparison leaves at least one pixel: 60 + 40 does not fit
// a width of 100.
bool extents_fit(const std::array<std::uint32_t, 4>& e, std::uint32_t width,
                 std::uint32_t height) noexcept {
  return std::uint64_t{e[0]} + e[1] < width && std::uint64_t{e[2]} + e[3] < height;
}

// Decodes WM_NORMAL_HINTS: word 0 holds the flags, 5 and 6 the minimum size, 7 and 8 the maximum,
// 9 and 10 the increments, 15 and 16 the base size. A group is read only if its flag is set and
// the property is long enough to hold it; 0 means no value.
capture::SizeHints size_hints_from_words(std::span<const std::uint32_t> w) {
  constexpr std::uint32_t kMinSize = 1u << 4, kMaxSize = 1u << 5, kResizeInc = 1u << 6,
                          kBaseSize = 1u << 8;
  capture::SizeHints h;
  if (w.empty()) return h;
  const std::uint32_t flags = w[0];
  const auto at = [&](std::size_t i) { return i < w.size() ? static_cast<float>(w[i]) : 0.0f; };
  // The words are signed on the wire, so a negative size arrives as a huge unsigned number; it is
  // turned into 0 like a zero.
  const auto positive = [](std::uint32_t v) { return static_cast<std::int32_t>(v) > 0; };
  if ((flags & kMinSize) != 0 && w.size() > 6) {
    h.min_width = positive(w[5]) ? at(5) : 0.0f;
    h.min_height = positive(w[6]) ? at(6) : 0.0f;
  }
  if ((flags & kMaxSize) != 0 && w.size() > 8) {
    h.max_width = positive(w[7]) ? at(7) : 0.0f;
    h.max_height = positive(w[8]) ? at(8) : 0.0f;
  }
  if ((flags & kResizeInc) != 0 && w.size() > 10) {
    h.width_increment = positive(w[9]) ? at(9) : 0.0f;
    h.height_increment = positive(w[10]) ? at(10) : 0.0f;
  }
  if ((flags & kBaseSize) != 0 && w.size() > 16) {
    h.base_width = positive(w[15]) ? at(15) : 0.0f;
    h.base_height = positive(w[16]) ? at(16) : 0.0f;
  } else {
    // Base and minimum size stand in for each other when one is not given: a minimum of 200 x 100
    // alone also becomes the base.
    h.base_width = h.min_width;
    h.base_height = h.min_height;
  }
  // Has to come after the base size is settled: a base of 80 x 24 alone also becomes the minimum.
  // With neither given, both stay 0.
  if ((flags & kMinSize) == 0) {
    h.min_width = h.base_width;
    h.min_height = h.base_height;
  }
  return h;
}

// The X-Resource pid comes from the server, whereas _NET_WM_PID is only what the client claims, so
// the former wins when present. The result is 0 for unknown; the upper limit keeps the conversion
// to a signed value from turning negative.
std::int32_t ClientProps::pid() const {
  const auto value = xres_pid ? xres_pid : net_wm_pid;
  if (!value || *value == 0 || *value > 0x7FFFFFFFu) {
    return 0;
  }
  return static_cast<std::int32_t>(*value);
}

ClientFacts ClientProps::visibility() const {
  ClientFacts facts;
  facts.viewable = viewable;
  facts.hidden = hidden();
  facts.desktop = desktop;
  return facts;
}

// Cuts off the shadow a client draws inside its own window. A window of 852 x 652 at (74, 74) with
// extents 26, 26, 23, 29 gives 800 x 600 at (100, 97). Extents that do not fit are ignored and the
// whole window is returned. The position is in root coordinates.
capture::WindowFrame ClientProps::content_frame() const {
  float x = static_cast<float>(root_x);
  float y = static_cast<float>(root_y);
  float w = static_cast<float>(width);
  float h = static_cast<float>(height);
  if (frame_extents && extents_fit(*frame_extents, width, height)) {
    const auto& e = *frame_extents;
    x += static_cast<float>(e[0]);
    y += static_cast<float>(e[2]);
    w -= static_cast<float>(e[0] + e[1]);
    h -= static_cast<float>(e[2] + e[3]);
  }
  return {x, y, w, h};
}

// Works in two passes, first all requests and then all replies. The result has one entry per given
// window in the same order; a window that has vanished gets an entry with exists unset.
std::vector<ClientProps> read_clients(xcb_connection_t* conn, const Atoms& a, xcb_window_t root,
                                      std::span<const xcb_window_t> windows, ClientDetail detail) {
  // Asked first because xcb shuts down the whole connection when a request is sent for an
  // extension the server lacks.
  const bool have_res = extension_present(conn, &xcb_res_id);
  std::vector<Cookies> cookies;
  cookies.reserve(windows.size());
  for (xcb_window_t w : windows) {
    Cookies c;
    c.attributes = xcb_get_window_attributes(conn, w);
    c.geometry = xcb_get_geometry(conn, w);
    // Geometry gives a position relative to the parent, which is often the manager's frame;
    // translating the window's corner gives it relative to the root.
    c.position = xcb_translate_coordinates(conn, w, root, 0, 0);
    c.net_wm_name = request_property(conn, w, a.net_wm_name, kTextCap);
    c.wm_name = request_property(conn, w, XCB_ATOM_WM_NAME, kTextCap);
    c.wm_class = request_property(conn, w, XCB_ATOM_WM_CLASS, kTextCap);
    c.net_wm_pid = request_property(conn, w, a.net_wm_pid, 4);
    c.type = request_property(conn, w, a.net_wm_window_type, kListCap);
    c.state = request_property(conn, w, a.net_wm_state, kListCap);
    c.desktop = request_property(conn, w, a.net_wm_desktop, 4);
    c.opacity = request_property(conn, w, a.net_wm_window_opacity, 4);
    c.wm_state = request_property(conn, w, a.wm_state, 8);
    c.transient_for = request_property(conn, w, XCB_ATOM_WM_TRANSIENT_FOR, 4);
    c.frame_extents = request_property(conn, w, a.gtk_frame_extents, 16);
    c.gtk_app_id = request_property(conn, w, a.gtk_application_id, kTextCap);
    // Only callers that ask for this detail pay for the two extra properties.
    if (detail == ClientDetail::Requests) {
      c.manager_extents = request_property(conn, w, a.net_frame_extents, 16);
      // 18 words is the full length of the size hints structure.
      c.normal_hints = request_property(conn, w, XCB_ATOM_WM_NORMAL_HINTS, 18 * 4);
    }
    if (have_res) {
      // Any resource id of a client will do to name it, so the window itself is used; the mask
      // limits the answer to the pid.
      xcb_res_client_id_spec_t pid_of{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
      c.res = xcb_res_query_client_ids(conn, 1, &pid_of);
    }
    cookies.push_back(c);
  }
  // Sends the whole batch now, so the server can work through it while the first reply is awaited.
  xcb_flush(conn);

  std::vector<ClientProps> out;
  out.reserve(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const Cookies& c = cookies[i];
    ClientProps p;
    p.window = windows[i];
    xcb_generic_error_t* error = nullptr;
    auto attributes =
        adopt_reply(xcb_get_window_attributes_reply(conn, c.attributes, &error), &error);
    error = nullptr;
    auto geometry = adopt_reply(xcb_get_geometry_reply(conn, c.geometry, &error), &error);
    error = nullptr;
    auto position = adopt_reply(xcb_translate_coordinates_reply(conn, c.position, &error), &error);
    // Read every reply even for a vanished window, so that none is left queued.
    const auto net_wm_name = read_property(conn, c.net_wm_name);
    const auto wm_name = read_property(conn, c.wm_name);
    const auto wm_class = read_property(conn, c.wm_class);
    const auto net_wm_pid = read_property(conn, c.net_wm_pid);
    const auto type = read_property(conn, c.type);
    const auto state = read_property(conn, c.state);
    const auto desktop = read_property(conn, c.desktop);
    const auto opacity = read_property(conn, c.opacity);
    const auto wm_state = read_property(conn, c.wm_state);
    const auto transient_for = read_property(conn, c.transient_for);
    const auto frame_extents = read_property(conn, c.frame_extents);
    const auto gtk_app_id = read_property(conn, c.gtk_app_id);
    const auto manager_extents =
        c.manager_extents ? read_property(conn, *c.manager_extents) : std::nullopt;
    const auto normal_hints = c.normal_hints ? read_property(conn, *c.normal_hints) : std::nullopt;
    if (c.res) {
      error = nullptr;
      auto res = adopt_reply(xcb_res_query_client_ids_reply(conn, *c.res, &error), &error);
      if (res) {
        auto it = xcb_res_query_client_ids_ids_iterator(res.get());
        for (; it.rem > 0; xcb_res_client_id_value_next(&it)) {
          // Other kinds of id and values too short for a 32-bit pid are skipped.
          if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 &&
              it.data->length >= 4) {
            p.xres_pid = *xcb_res_client_id_value_value(it.data);
          }
        }
      }
    }
    // The entry is still added, so that out[i] keeps belonging to windows[i].
    if (!attributes || !geometry) {
      out.push_back(std::move(p));
      continue;
    }
    p.exists = true;
    // Viewable needs every ancestor mapped too, so a client inside an unmapped frame is mapped but
    // not viewable.
    p.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    p.mapped = attributes->map_state != XCB_MAP_STATE_UNMAPPED;
    p.override_redirect = attributes->override_redirect != 0;
    p.depth = geometry->depth;
    p.width = geometry->width;
    p.height = geometry->height;
    // If the translation failed, the position keeps its default and the window still counts as
    // existing.
    if (position) {
      p.root_x = position->dst_x;
      p.root_y = position->dst_y;
    }
    // A _NET_WM_NAME in 8-bit format wins even if it is empty; WM_NAME is used only when there is
    // no such property.
    if (net_wm_name && net_wm_name->format == 8) {
      p.title = make_valid_utf8(net_wm_name->bytes());
    } else if (wm_name) {
      p.title = text_of(a, *wm_name);
    }
    if (wm_class && wm_class->format == 8) {
      // Two NUL-terminated strings: instance, then class.
      const std::string_view raw = wm_class->bytes();
      const auto nul = raw.find('\0');
      // The bytes xterm, NUL, XTerm, NUL give the instance xterm and the class XTerm. Without any
      // NUL the whole text is the instance and the class stays empty.
      p.wm_instance = latin1_to_utf8(raw.substr(0, nul));
      if (nul != std::string_view::npos) {
        auto rest = raw.substr(nul + 1);
        p.wm_class = latin1_to_utf8(rest.substr(0, rest.find('\0')));
      }
    }
    if (net_wm_pid) {
      p.net_wm_pid = net_wm_pid->first_word();
    }
    if (type) {
      // Clients list their types in order of preference, so the first one known here wins and
      // unknown ones before it are passed over.
      for (std::uint32_t atom : type->words()) {
        if (auto t = type_from_atom(a, atom); t != WindowType::None) {
          p.type = t;
          break;
        }
      }
    }
    if (state) {
      for (std::uint32_t atom : state->words()) {
        p.state_hidden |= atom == a.net_wm_state_hidden;
        p.skip_taskbar |= atom == a.net_wm_state_skip_taskbar;
        p.fullscreen |= atom != XCB_ATOM_NONE && atom == a.net_wm_state_fullscreen;
      }
    }
    if (desktop) {
      p.desktop = desktop->first_word();
    }
    if (opacity) {
      if (auto value = opacity->first_word()) {
        // The full range of 32 bits maps to 0 to 1: 0xFFFFFFFF is opaque and 0x7FFFFFFF about one
        // half. The division is done in double because a float cannot hold every 32-bit value
        // exactly.
        p.alpha = static_cast<float>(static_cast<double>(*value) / 4294967295.0);
      }
    }
    if (wm_state) {
      if (auto value = wm_state->first_word()) {
        p.has_wm_state = true;
        p.iconic = *value == 3;  // IconicState
      }
    }
    if (transient_for) {
      p.transient_for = transient_for->first_word().value_or(XCB_WINDOW_NONE);
    }
    if (frame_extents) {
      const auto words = frame_extents->words();
      // Extents are taken only as a complete set of four; any other length leaves them unset.
      if (words.size() == 4) {
        p.frame_extents = std::array<std::uint32_t, 4>{words[0], words[1], words[2], words[3]};
      }
    }
    if (manager_extents) {
      const auto words = manager_extents->words();
      if (words.size() == 4) {
        p.manager_extents = std::array<std::uint32_t, 4>{words[0], words[1], words[2], words[3]};
      }
    }
    if (normal_hints) {
      p.size_hints = size_hints_from_words(normal_hints->words());
    }
    if (gtk_app_id && gtk_app_id->format == 8) {
      auto id = make_valid_utf8(gtk_app_id->bytes());
      if (!id.empty()) {
        p.gtk_application_id = std::move(id);
      }
    }
    // An untyped window that is transient for another counts as a dialog.
    if (p.type == WindowType::None && p.transient_for != XCB_WINDOW_NONE) {
      p.type = WindowType::Dialog;
    }
    out.push_back(std::move(p));
  }
  return out;
}

// Without a manager, or with an empty list, nothing can be ruled out, so every window counts as
// managed. Otherwise the window has to be in the merged list.
bool RootFacts::manages(xcb_window_t window) const {
  return !has_window_manager || clients.empty() ||
         std::find(clients.begin(), clients.end(), window) != clients.end();
}

// Sends its property and monitor requests before reading the first of their replies. What the
// server does not answer leaves the matching fact at its default.
RootFacts read_root(xcb_connection_t* conn, const Atoms& a, xcb_window_t root) {
  RootFacts facts;
  const auto check_cookie = request_property(conn, root, a.net_supporting_wm_check, 4);
  const auto stacking_cookie = request_property(conn, root, a.net_client_list_stacking,
                                                kClientListCap);
  const auto list_cookie = request_property(conn, root, a.net_client_list, kClientListCap);
  const auto desktop_cookie = request_property(conn, root, a.net_current_desktop, 4);
  const bool have_randr = extension_present(conn, &xcb_randr_id);
  xcb_randr_get_monitors_cookie_t monitors_cookie{};
  if (have_randr) {
    // The last argument asks for active monitors only.
    monitors_cookie = xcb_randr_get_monitors(conn, root, 1);
  }
  const auto check = read_property(conn, check_cookie);
  const auto stacking = read_property(conn, stacking_cookie);
  const auto list = read_property(conn, list_cookie);
  const auto desktop = read_property(conn, desktop_cookie);
  facts.has_window_manager = check && check->first_word().value_or(0) != 0;
  if (stacking) {
    const auto words = stacking->words();
    // Reversed, so that the frontmost window comes first in stacking.
    facts.stacking.assign(words.rbegin(), words.rend());  // bottom-to-top on the wire
  }
  if (list) {
    const auto words = list->words();
    facts.clients.assign(words.begin(), words.end());
  }
  // The window manager updates the two lists one after the other; a window in
  // either is managed.
  for (xcb_window_t w : facts.stacking) {
    // Windows found only in the stacking list go to the end, so clients keeps the order of its own
    // list and gains no duplicates from the merge.
    if (std::find(facts.clients.begin(), facts.clients.end(), w) == facts.clients.end()) {
      facts.clients.push_back(w);
    }
  }
  if (desktop) {
    facts.current_desktop = desktop->first_word();
  }
  if (have_randr) {
    xcb_generic_error_t* error = nullptr;
    auto reply = adopt_reply(xcb_randr_get_monitors_reply(conn, monitors_cookie, &error), &error);
    if (reply) {
      std::vector<core::MonitorRect> rects;
      auto it = xcb_randr_get_monitors_monitors_iterator(reply.get());
      // At most 32 monitors are taken, whatever the reply holds.
      for (int n = 0; it.rem > 0 && n < 32; xcb_randr_monitor_info_next(&it), ++n) {
        const auto* m = it.data;
        rects.push_back({m->x, m->y, m->width, m->height, m->primary != 0});
        facts.monitors.push_back({static_cast<float>(m->x), static_cast<float>(m->y),
                                  static_cast<float>(m->width), static_cast<float>(m->height)});
      }
      const core::DesktopOrigin origin = core::desktop_origin(rects);
      facts.origin_x = origin.x;
      facts.origin_y = origin.y;
      // The shift needs its own pass, since the origin is worked out from all the rectangles
      // together. With an origin of (1920, 0), a monitor at x = 0 ends up at -1920.
      for (auto& m : facts.monitors) {
        m.x -= static_cast<float>(facts.origin_x);
        m.y -= static_cast<float>(facts.origin_y);
      }
    }
  }
  return facts;
}

// Finds clients through WM_STATE, which window managers set on the windows they handle. Only
// direct children of the root are looked at, so a client inside a frame is not found. If the tree
// cannot be read, the result is empty.
std::vector<xcb_window_t> unmanaged_clients(xcb_connection_t* conn, const Atoms& a,
                                            xcb_window_t root) {
  xcb_generic_error_t* error = nullptr;
  auto tree = adopt_reply(xcb_query_tree_reply(conn, xcb_query_tree(conn, root), &error), &error);
  if (!tree) {
    return {};
  }
  // Points into the reply, so tree has to outlive the loops below.
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  std::vector<xcb_get_property_cookie_t> cookies;
  for (int i = 0; i < count; ++i) {
    // Only the presence of the property matters here; its value is not looked at.
    cookies.push_back(request_property(conn, children[i], a.wm_state, 8));
  }
  std::vector<xcb_window_t> out;
  std::vector<bool> has(count, false);
  for (int i = 0; i < count; ++i) {
    has[i] = read_property(conn, cookies[i]).has_value();
  }
  // The server lists children from bottom to top; walking backwards returns them front to back.
  for (int i = count - 1; i >= 0; --i) {
    if (has[i]) {
      out.push_back(children[i]);
    }
  }
  return out;
}

}  // namespace brelvano::capture_x11
