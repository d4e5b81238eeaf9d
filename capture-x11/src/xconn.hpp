#pragma once

// XCB plumbing shared by the listing connection and the stream threads: an
// owned connection, the atoms the backend reads, and property reads that are
// capped and never fail loudly. X errors are values; none ends the process.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace brelvano::capture_x11 {

template <typename T>
struct FreeDeleter {
  void operator()(T* p) const noexcept { std::free(p); }
};
template <typename T>
using XReply = std::unique_ptr<T, FreeDeleter<T>>;

// Takes a reply; an error reply is freed and gives nothing. The error comes
// by address: it is read only here, after the reply call has filled it in
// (function arguments are evaluated in no fixed order).
template <typename T>
XReply<T> adopt_reply(T* reply, xcb_generic_error_t** error) {
  if (error != nullptr) {
    std::free(*error);
    *error = nullptr;
  }
  return XReply<T>(reply);
}

class XConnection {
 public:
  // Opens $DISPLAY; the text says why it could not.
  static std::expected<XConnection, std::string> open();

  XConnection(XConnection&& other) noexcept
      : conn_(std::exchange(other.conn_, nullptr)), screen_(other.screen_) {}
  XConnection& operator=(XConnection&&) = delete;
  XConnection(const XConnection&) = delete;
  ~XConnection();

  xcb_connection_t* get() const noexcept { return conn_; }
  xcb_screen_t* screen() const noexcept { return screen_; }
  xcb_window_t root() const noexcept { return screen_->root; }
  bool broken() const noexcept { return xcb_connection_has_error(conn_) != 0; }

 private:
  XConnection(xcb_connection_t* conn, xcb_screen_t* screen) : conn_(conn), screen_(screen) {}
  xcb_connection_t* conn_;
  xcb_screen_t* screen_;
};

struct Atoms {
  xcb_atom_t utf8_string = 0;
  xcb_atom_t compound_text = 0;
  xcb_atom_t net_client_list = 0;
  xcb_atom_t net_client_list_stacking = 0;
  xcb_atom_t net_supporting_wm_check = 0;
  xcb_atom_t net_current_desktop = 0;
  xcb_atom_t net_active_window = 0;
  xcb_atom_t net_wm_name = 0;
  xcb_atom_t net_wm_pid = 0;
  xcb_atom_t net_wm_desktop = 0;
  xcb_atom_t net_wm_window_opacity = 0;
  xcb_atom_t net_wm_state = 0;
  xcb_atom_t net_wm_state_hidden = 0;
  xcb_atom_t net_wm_state_skip_taskbar = 0;
  xcb_atom_t net_wm_state_fullscreen = 0;
  xcb_atom_t net_frame_extents = 0;
  xcb_atom_t net_moveresize_window = 0;
  xcb_atom_t net_wm_window_type = 0;
  xcb_atom_t type_normal = 0;
  xcb_atom_t type_dialog = 0;
  xcb_atom_t type_utility = 0;
  xcb_atom_t type_toolbar = 0;
  xcb_atom_t type_splash = 0;
  xcb_atom_t type_menu = 0;
  xcb_atom_t type_dropdown_menu = 0;
  xcb_atom_t type_popup_menu = 0;
  xcb_atom_t type_combo = 0;
  xcb_atom_t type_dnd = 0;
  xcb_atom_t type_tooltip = 0;
  xcb_atom_t type_notification = 0;
  xcb_atom_t type_dock = 0;
  xcb_atom_t type_desktop = 0;
  xcb_atom_t wm_state = 0;
  xcb_atom_t gtk_frame_extents = 0;
  xcb_atom_t gtk_application_id = 0;

  // One round trip for all of them.
  static Atoms intern(xcb_connection_t* conn);
};

// A property value as read, at most the requested number of bytes.
struct Property {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::uint8_t format = 0;
  std::vector<std::uint8_t> data;

  std::string_view bytes() const {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
  }
  // The 32-bit items (format 32 only).
  std::vector<std::uint32_t> words() const;
  std::optional<std::uint32_t> first_word() const;
};

// "{code} ({name})" of a core X error, e.g. "3 (BadWindow)".
std::string x_error_text(std::uint8_t code);

// Whether the server offers the extension (false on a broken connection).
bool extension_present(xcb_connection_t* conn, xcb_extension_t* ext);

// Asks for at most `max_bytes` of a property (any type).
xcb_get_property_cookie_t request_property(xcb_connection_t* conn, xcb_window_t window,
                                           xcb_atom_t property, std::uint32_t max_bytes);
// The reply; nothing when the window or the property is missing.
std::optional<Property> read_property(xcb_connection_t* conn, xcb_get_property_cookie_t cookie);

}  // namespace brelvano::capture_x11
