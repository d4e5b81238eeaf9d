#pragma once

// Reading what the X server knows of many windows at once: every request is
// sent before the first reply is read, so a listing costs one round trip.

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brelvano/capture/types.hpp"
#include "brelvano/capture/window_server.hpp"
#include "brelvano/capture_x11/listing.hpp"
#include "xconn.hpp"

namespace brelvano::capture_x11 {

// Whether frame extents (left, right, top, bottom) leave some of a width x
// height window inside them; larger ones are nonsense from the client.
bool extents_fit(const std::array<std::uint32_t, 4>& extents, std::uint32_t width,
                 std::uint32_t height) noexcept;

// What the requests of the window server need beyond a listing: the manager's
// frame extents and the client's size hints. Listings skip them.
enum class ClientDetail : std::uint8_t { Listing, Requests };

struct ClientProps {
  xcb_window_t window = XCB_WINDOW_NONE;
  bool exists = false;  // the server answered for the window
  bool viewable = false;
  bool mapped = false;
  bool override_redirect = false;
  std::uint8_t depth = 0;
  std::int32_t root_x = 0;
  std::int32_t root_y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string title;
  std::string wm_instance;
  std::string wm_class;
  std::optional<std::uint32_t> net_wm_pid;
  std::optional<std::uint32_t> xres_pid;
  WindowType type = WindowType::None;
  bool skip_taskbar = false;
  bool state_hidden = false;  // _NET_WM_STATE_HIDDEN
  bool fullscreen = false;    // _NET_WM_STATE_FULLSCREEN
  bool iconic = false;        // WM_STATE Iconic
  bool has_wm_state = false;
  std::optional<std::uint32_t> desktop;
  float alpha = 1.0f;
  xcb_window_t transient_for = XCB_WINDOW_NONE;
  // left, right, top, bottom: the client-side shadow around a GTK window
  std::optional<std::array<std::uint32_t, 4>> frame_extents;
  std::optional<std::string> gtk_application_id;
  // ClientDetail::Requests only: _NET_FRAME_EXTENTS (left, right, top, bottom) and
  // WM_NORMAL_HINTS with ICCCM's fallbacks (a missing base size is the minimum, a
  // missing minimum the base size).
  std::optional<std::array<std::uint32_t, 4>> manager_extents;
  capture::SizeHints size_hints;

  // X-Resource first (the server knows it), _NET_WM_PID as the fallback.
  std::int32_t pid() const;
  // Minimised. Window managers with desktops also mark windows on other desktops
  // Iconic (ICCCM 4.1.3.1), and a window moved back keeps that state until it is
  // mapped again; there _NET_WM_STATE_HIDDEN alone says minimised.
  bool hidden() const { return state_hidden || (iconic && !desktop); }
  std::int32_t layer() const { return window_layer(type, override_redirect); }
  // The client rectangle without client-side decorations, in root coordinates.
  capture::WindowFrame content_frame() const;
  // Where the window stands, for telling whether it shows: viewable, hidden
  // and desktop set, the rest left empty.
  ClientFacts visibility() const;
};

std::vector<ClientProps> read_clients(xcb_connection_t* conn, const Atoms& atoms,
                                      xcb_window_t root, std::span<const xcb_window_t> windows,
                                      ClientDetail detail = ClientDetail::Listing);

// WM_NORMAL_HINTS as the 18 words of ICCCM 4.1.2.3 (fewer for old clients).
capture::SizeHints size_hints_from_words(std::span<const std::uint32_t> words);

// What the root window says about the desktop.
struct RootFacts {
  bool has_window_manager = false;
  std::vector<xcb_window_t> stacking;  // front to back
  std::vector<xcb_window_t> clients;   // _NET_CLIENT_LIST
  std::optional<std::uint32_t> current_desktop;
  std::vector<capture::WindowFrame> monitors;
  std::int32_t origin_x = 0;  // the primary monitor's origin
  std::int32_t origin_y = 0;

  // False only when a window manager's client list leaves the window out:
  // without a manager, or with an empty list, every window counts.
  bool manages(xcb_window_t window) const;
};

RootFacts read_root(xcb_connection_t* conn, const Atoms& atoms, xcb_window_t root);

// The root's children that carry WM_STATE, front to back: the client windows
// when no window manager keeps a client list.
std::vector<xcb_window_t> unmanaged_clients(xcb_connection_t* conn, const Atoms& atoms,
                                            xcb_window_t root);

}  // namespace brelvano::capture_x11
