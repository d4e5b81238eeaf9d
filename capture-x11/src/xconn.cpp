/*
 * Wraps the basic xcb calls: opening a connection on the right screen, interning atoms, and
 * fetching properties. Requests and replies are kept apart, so callers can send several requests
 * before waiting for the first answer. Failed replies become XCB_ATOM_NONE or an empty optional,
 * while a failed connection comes back as a text.
 */
#include "xconn.hpp"

#include <cstring>
#include <iterator>
#include <string>
#include <utility>

namespace brelvano::capture_x11 {

// Ownership of the connection passes to the returned object on success; both failure paths must
// disconnect by hand because no object exists yet.
std::expected<XConnection, std::string> XConnection::open() {
  int screen_number = 0;
  xcb_connection_t* conn = xcb_connect(nullptr, &screen_number);
  // xcb_connect does not return null on failure but a connection in an error state, which still
  // has to be released with xcb_disconnect.
  if (const int err = xcb_connection_has_error(conn); err != 0) {
    xcb_disconnect(conn);
    return std::unexpected(std::string("cannot connect to the X server (error ") +
                           std::to_string(err) + ")");
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  // Screens can only be reached by stepping through the list. A display of ":0.1" gives
  // screen_number 1 and so one step; running out of screens leaves rem at 0, which is caught
  // below.
  for (int i = 0; i < screen_number && it.rem > 0; ++i) {
    xcb_screen_next(&it);
  }
  if (it.rem == 0 || it.data == nullptr) {
    xcb_disconnect(conn);
    return std::unexpected(std::string("the X server has no screen ") +
                           std::to_string(screen_number));
  }
  // The screen data belongs to the connection's setup block and is valid only until the
  // disconnect.
  return XConnection(conn, it.data);
}

XConnection::~XConnection() {
  // A null conn_ means there is nothing to close.
  if (conn_ != nullptr) {
    xcb_disconnect(conn_);
  }
}

// Sends all the requests first and collects the replies afterwards, so the whole table costs about
// one round trip instead of one per name.
Atoms Atoms::intern(xcb_connection_t* conn) {
  Atoms a;
  struct Entry {
    const char* name;
    xcb_atom_t* slot;
  };
  const Entry entries[] = {
      {"UTF8_STRING", &a.utf8_string},
      {"COMPOUND_TEXT", &a.compound_text},
      {"_NET_CLIENT_LIST", &a.net_client_list},
      {"_NET_CLIENT_LIST_STACKING", &a.net_client_list_stacking},
      {"_NET_SUPPORTING_WM_CHECK", &a.net_supporting_wm_check},
      {"_NET_CURRENT_DESKTOP", &a.net_current_desktop},
      {"_NET_ACTIVE_WINDOW", &a.net_active_window},
      {"_NET_WM_NAME", &a.net_wm_name},
      {"_NET_WM_PID", &a.net_wm_pid},
      {"_NET_WM_DESKTOP", &a.net_wm_desktop},
      {"_NET_WM_WINDOW_OPACITY", &a.net_wm_window_opacity},
      {"_NET_WM_STATE", &a.net_wm_state},
      {"_NET_WM_STATE_HIDDEN", &a.net_wm_state_hidden},
      {"_NET_WM_STATE_SKIP_TASKBAR", &a.net_wm_state_skip_taskbar},
      {"_NET_WM_STATE_FULLSCREEN", &a.net_wm_state_fullscreen},
      {"_NET_FRAME_EXTENTS", &a.net_frame_extents},
      {"_NET_MOVERESIZE_WINDOW", &a.net_moveresize_window},
      {"_NET_WM_WINDOW_TYPE", &a.net_wm_window_type},
      {"_NET_WM_WINDOW_TYPE_NORMAL", &a.type_normal},
      {"_NET_WM_WINDOW_TYPE_DIALOG", &a.type_dialog},
      {"_NET_WM_WINDOW_TYPE_UTILITY", &a.type_utility},
      {"_NET_WM_WINDOW_TYPE_TOOLBAR", &a.type_toolbar},
      {"_NET_WM_WINDOW_TYPE_SPLASH", &a.type_splash},
      {"_NET_WM_WINDOW_TYPE_MENU", &a.type_menu},
      {"_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", &a.type_dropdown_menu},
      {"_NET_WM_WINDOW_TYPE_POPUP_MENU", &a.type_popup_menu},
      {"_NET_WM_WINDOW_TYPE_COMBO", &a.type_combo},
      {"_NET_WM_WINDOW_TYPE_DND", &a.type_dnd},
      {"_NET_WM_WINDOW_TYPE_TOOLTIP", &a.type_tooltip},
      {"_NET_WM_WINDOW_TYPE_NOTIFICATION", &a.type_notification},
      {"_NET_WM_WINDOW_TYPE_DOCK", &a.type_dock},
      {"_NET_WM_WINDOW_TYPE_DESKTOP", &a.type_desktop},
      {"WM_STATE", &a.wm_state},
      {"_GTK_FRAME_EXTENTS", &a.gtk_frame_extents},
      {"_GTK_APPLICATION_ID", &a.gtk_application_id},
  };
  std::vector<xcb_intern_atom_cookie_t> cookies;
  for (const auto& e : entries) {
    // The 0 is only_if_exists: names the server has not seen yet are created, not answered with
    // None.
    cookies.push_back(
        xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(std::strlen(e.name)), e.name));
  }
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    xcb_generic_error_t* error = nullptr;
    // cookies and entries share their order, so index i pairs each reply with its slot. Without a
    // reply the slot gets XCB_ATOM_NONE.
    auto reply = adopt_reply(xcb_intern_atom_reply(conn, cookies[i], &error), &error);
    *entries[i].slot = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }
  return a;
}

// Gives an empty vector for 8-bit and 16-bit properties. Bytes beyond the last full word are
// dropped: 10 bytes yield 2 words.
std::vector<std::uint32_t> Property::words() const {
  std::vector<std::uint32_t> out;
  if (format != 32) {
    return out;
  }
  out.resize(data.size() / 4);
  if (!out.empty()) {
    std::memcpy(out.data(), data.data(), out.size() * 4);
  }
  return out;
}

std::optional<std::uint32_t> Property::first_word() const {
  if (format != 32 || data.size() < 4) {
    return std::nullopt;
  }
  std::uint32_t w;
  // Copied instead of cast, since the byte buffer is not an array of 32-bit integers.
  std::memcpy(&w, data.data(), 4);
  return w;
}

// The table is indexed by the core protocol's error codes 0 to 17, so its order must not change.
// Code 3 gives "3 (BadWindow)"; anything from 18 up reads "extension error".
std::string x_error_text(std::uint8_t code) {
  static constexpr const char* kNames[] = {
      "Success",     "BadRequest", "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",
      "BadCursor",   "BadFont",    "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
      "BadColormap", "BadGContext", "BadIDChoice", "BadName",    "BadLength", "BadImplementation",
  };
  const char* name = code < std::size(kNames) ? kNames[code] : "extension error";
  return std::to_string(code) + " (" + name + ")";
}

// The data returned by xcb is owned by the connection and must not be freed here.
bool extension_present(xcb_connection_t* conn, xcb_extension_t* ext) {
  const auto* data = xcb_get_extension_data(conn, ext);
  return data != nullptr && data->present;
}

xcb_get_property_cookie_t request_property(xcb_connection_t* conn, xcb_window_t window,
                                           xcb_atom_t property, std::uint32_t max_bytes) {
  // The protocol counts the length in 4-byte units, so the limit is rounded up: 10 bytes ask for 3
  // units, and up to 12 bytes may arrive. The first 0 leaves the property undeleted.
  return xcb_get_property(conn, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                          (max_bytes + 3) / 4);
}

// Waits for the reply to a cookie from request_property on the same connection. An error and a
// property that does not exist, which the server reports as type None, both give nullopt; an
// existing but empty property gives a Property without data.
std::optional<Property> read_property(xcb_connection_t* conn, xcb_get_property_cookie_t cookie) {
  xcb_generic_error_t* error = nullptr;
  auto reply = adopt_reply(xcb_get_property_reply(conn, cookie, &error), &error);
  if (!reply || reply->type == XCB_ATOM_NONE) {
    return std::nullopt;
  }
  Property p;
  p.type = reply->type;
  p.format = reply->format;
  // This length is in bytes whatever the format, so it can bound the copy directly.
  const int len = xcb_get_property_value_length(reply.get());
  if (len > 0) {
    const auto* value = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
    p.data.assign(value, value + len);
  }
  return p;
}

}  // namespace brelvano::capture_x11
