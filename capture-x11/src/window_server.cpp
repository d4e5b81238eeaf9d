/*
 * Answers questions about X11 windows and asks for them to be moved or activated, over one shared
 * connection that is reopened after it breaks. A typical call takes the mutex, obtains the
 * connection, reads the root window's facts and then the properties of the clients concerned, and
 * converts these into the caller's types. Positions handed out are relative to the desktop origin,
 * and move requests convert them back. Changes go through the window manager when there is one
 * that can take them, and straight to the X server otherwise.
 */
#include "brelvano/capture_x11/window_server.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <atomic>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "brelvano/base/log.hpp"
#include "clients.hpp"
#include "identity.hpp"
#include "xconn.hpp"

namespace brelvano::capture_x11 {
namespace {

constexpr const char* kWindowServerLogTarget = "brelvano_capture_x11::imp";

// X window ids have 32 bits. Casting a larger number would drop its upper bits, so 0x100000001
// would address window 1; callers therefore check before they cast.
bool fits_32_bits(WindowId number) { return number <= 0xFFFFFFFFu; }

bool contains(const std::vector<xcb_window_t>& list, xcb_window_t w) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

// The order is left, right, top, bottom. move_resize_window relies on it too, taking indexes 0 and
// 1 for the width and 2 and 3 for the height.
capture::FrameExtents extents_of(const std::array<std::uint32_t, 4>& e) {
  return {static_cast<float>(e[0]), static_cast<float>(e[1]), static_cast<float>(e[2]),
          static_cast<float>(e[3])};
}

// Pixels from a frame value: rounded half away from zero, kept inside int16 as X keeps
// positions and sizes.
std::int32_t to_pixels(float value) {
  // std::clamp lets NaN through and lround has no defined result for it, so NaN and the infinities
  // become 0 first.
  if (!std::isfinite(value)) return 0;
  return static_cast<std::int32_t>(std::lround(std::clamp(value, -32768.0f, 32767.0f)));
}

// A checked request's outcome: BadWindow is a gone window, anything else the X error.
capture::WindowRequestResult request_outcome(xcb_generic_error_t* error, WindowId window) {
  if (error == nullptr) return {};
  // The code is copied out before the error is freed. This function owns the error it is given, so
  // callers must not touch it afterwards.
  const std::uint8_t code = error->error_code;
  std::free(error);
  if (code == XCB_WINDOW) return std::unexpected(capture::CaptureError::window_not_found(window));
  return std::unexpected(capture::CaptureError::backend("X error " + x_error_text(code)));
}

// Builds the 32-byte event that xcb_send_event expects. Format 32 declares the payload as five
// 32-bit words, and the zero initialisation keeps the remaining fields defined.
xcb_client_message_event_t client_message(xcb_window_t window, xcb_atom_t type,
                                          std::array<std::uint32_t, 5> data) {
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = window;
  ev.type = type;
  for (std::size_t i = 0; i < data.size(); ++i) ev.data.data32[i] = data[i];
  return ev;
}

// Window managers select these events on the root window, so a message sent there with this mask
// reaches them. EWMH requires both bits for requests to the manager.
constexpr std::uint32_t kRootMessageMask =
    XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
constexpr std::uint32_t kFromPager = 2;  // EWMH source indication
// X gravity numbers, which occupy the low byte of the flags word in a move and resize message.
constexpr std::uint32_t kNorthWestGravity = 1;
constexpr std::uint32_t kStaticGravity = 10;

}  // namespace

struct WindowServer::Impl {
  // Guards conn, atoms and time_window. The helpers below expect it to be held and do not lock it
  // themselves. It is not recursive, so a method that holds it must not call a public method that
  // locks it again.
  std::mutex mutex;
  // Empty until the first successful open, and again after a failed reopen, so the next call to
  // connection() tries once more.
  std::optional<XConnection> conn;
  // Atom numbers belong to the server, so they are interned again with every new connection; a
  // restarted server may number them differently.
  Atoms atoms;
  // Limits the warning in clients_front_to_back to once per Impl.
  std::atomic<bool> warned_no_wm{false};
  xcb_window_t time_window = XCB_WINDOW_NONE;  // on `conn`, for reading the server's time

  // The connection, reopened when the last one broke. Under `mutex`.
  capture::CaptureResult<xcb_connection_t*> connection() {
    if (conn && !conn->broken()) {
      return conn->get();
    }
    conn.reset();
    // The server destroys the window together with the connection that created it, so the old id
    // must not be used on the new one. server_time() makes another when it is next needed.
    time_window = XCB_WINDOW_NONE;
    auto opened = XConnection::open();
    if (!opened) {
      return std::unexpected(capture::CaptureError::backend(opened.error()));
    }
    conn.emplace(std::move(*opened));
    atoms = Atoms::intern(conn->get());
    // The pointer is valid only while conn holds this connection. Callers keep the mutex for as
    // long as they use it, since a later connection() call may close it.
    return conn->get();
  }

  // The managed clients front to back, or the root's WM_STATE children.
  std::vector<xcb_window_t> clients_front_to_back(const RootFacts& root) {
    if (root.has_window_manager && !root.stacking.empty()) {
      return root.stacking;
    }
    // Without a stacking list, the client list read backwards stands in for front to back.
    if (root.has_window_manager && !root.clients.empty()) {
      return {root.clients.rbegin(), root.clients.rend()};
    }
    // exchange returns the previous value, so only the first caller sees false and logs.
    if (!warned_no_wm.exchange(true)) {
      base::log_target(kWindowServerLogTarget)
          ->warn("list_windows: no window manager keeps a client list; listing top-level "
                 "windows with WM_STATE");
    }
    // This is also reached when a window manager is present but both of its lists are empty.
    return unmanaged_clients(conn->get(), atoms, conn->root());
  }

  // Converts root coordinates to desktop coordinates: with an origin of (100, 50), content at
  // (300, 250) is reported at (200, 200). move_resize_window adds the origin back, so both must
  // change together.
  WindowFrame desktop_frame(const ClientProps& p, const RootFacts& root) const {
    auto f = p.content_frame();
    f.x -= static_cast<float>(root.origin_x);
    f.y -= static_cast<float>(root.origin_y);
    return f;
  }

  // Assembles the description from properties already read and makes no X requests itself. Empty
  // titles and classes are not copied, which leaves those fields at their defaults.
  WindowDescription describe(const ClientProps& p, const RootFacts& root) const {
    WindowDescription d;
    d.number = p.window;
    d.owner_pid = p.pid();
    d.layer = p.layer();
    d.alpha = p.alpha;
    d.bounds = desktop_frame(p, root);
    if (!p.title.empty()) {
      d.name = p.title;
    }
    if (!p.wm_class.empty()) {
      d.owner_name = p.wm_class;
    }
    // A window that the root does not manage counts as Gone even though its properties could be
    // read, so it is reported as not on screen.
    const WindowProbe probe = !root.manages(p.window)
                                  ? WindowProbe::Gone
                                  : classify_client(p.visibility(), root.current_desktop);
    d.on_screen = probe == WindowProbe::OnScreen;
    d.minimized = p.hidden();
    d.fullscreen = p.fullscreen;
    // Extents are used only if they fit the window's size. move_resize_window applies the same
    // test, so the shadow reported here is the one it allows for.
    if (p.frame_extents && extents_fit(*p.frame_extents, p.width, p.height)) {
      d.client_shadow = extents_of(*p.frame_extents);
    }
    if (p.manager_extents) {
      d.decorations = extents_of(*p.manager_extents);
    }
    d.size_hints = p.size_hints;
    return d;
  }

  // The server's current time: a zero-length append to a property of our own window
  // comes back as a PropertyNotify stamped with it. CurrentTime when none arrives.
  // Under `mutex`.
  xcb_timestamp_t server_time() {
    xcb_connection_t* c = conn->get();
    if (time_window == XCB_WINDOW_NONE) {
      time_window = xcb_generate_id(c);
      // Without this mask the server would not report the property change to us, and no timestamp
      // would arrive.
      const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
      // An input-only window draws nothing and is never mapped, so the user does not see it. It is
      // created once per connection and then reused.
      xcb_create_window(c, XCB_COPY_FROM_PARENT, time_window, conn->root(), -1, -1, 1, 1, 0,
                        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                        &mask);
    }
    xcb_change_property(c, XCB_PROP_MODE_APPEND, time_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                        8, 0, nullptr);
    // A round trip: every event the server sent before its reply is queued by then.
    xcb_generic_error_t* error = nullptr;
    (void)adopt_reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), &error), &error);
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    // Empties the whole queue and frees each event, whatever its type. If several notifications
    // for our window are waiting, the last one's time wins.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      // The top bit marks events that another client sent with SendEvent; masking it off leaves
      // the plain event type.
      if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
        const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (notify->window == time_window) time = notify->time;
      }
      std::free(event);
    }
    return time;
  }

  // The client's properties, or none when the window is gone. Under `mutex`.
  std::optional<ClientProps> client(xcb_window_t window,
                                    ClientDetail detail = ClientDetail::Listing) {
    const xcb_window_t one[] = {window};
    auto props = read_clients(conn->get(), atoms, conn->root(), one, detail);
    if (props.empty() || !props.front().exists) return std::nullopt;
    return std::move(props.front());
  }
};

WindowServer::WindowServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WindowServer::~WindowServer() = default;

// Opens the connection at once, so that an unreachable server is reported here rather than by the
// first query. The lock is there because connection() requires it, although no other thread can
// see impl yet.
capture::CaptureResult<std::shared_ptr<WindowServer>> WindowServer::connect() {
  auto impl = std::make_unique<Impl>();
  {
    std::lock_guard lock(impl->mutex);
    if (auto c = impl->connection(); !c) {
      return std::unexpected(c.error());
    }
  }
  return std::shared_ptr<WindowServer>(new WindowServer(std::move(impl)));
}

// Numbers that are zero or too large, and windows that are gone, are left out. The result can
// therefore be shorter than the input, and entries must be matched by number rather than by
// position. A failed connection also gives an empty list.
std::vector<WindowDescription> WindowServer::describe_windows(std::span<const WindowId> numbers) {
  std::vector<xcb_window_t> windows;
  for (WindowId n : numbers) {
    if (fits_32_bits(n) && n != 0) {
      windows.push_back(static_cast<xcb_window_t>(n));
    }
  }
  // Returns before locking, so a request with no usable number costs no X traffic.
  if (windows.empty()) {
    return {};
  }
  std::lock_guard lock(impl_->mutex);
  auto conn = impl_->connection();
  if (!conn) {
    return {};
  }
  const RootFacts root = read_root(*conn, impl_->atoms, impl_->conn->root());
  std::vector<WindowDescription> out;
  for (const auto& p : read_clients(*conn, impl_->atoms, impl_->conn->root(), windows,
                                    ClientDetail::Requests)) {
    if (p.exists) {
      out.push_back(impl_->describe(p, root));
    }
  }
  return out;
}

// The frame describes the window's content in desktop coordinates, without the shadow the client
// draws around itself. It is first converted to the client window's own position and size, then
// sent either to the window manager or directly to the server. Success means that the server
// accepted the request; a window manager may still choose another geometry.
capture::WindowRequestResult WindowServer::move_resize_window(WindowId number,
                                                             const WindowFrame& frame) {
  if (!fits_32_bits(number) || number == 0) {
    return std::unexpected(capture::CaptureError::window_not_found(number));
  }
  std::lock_guard lock(impl_->mutex);
  auto conn = impl_->connection();
  if (!conn) {
    return std::unexpected(conn.error());
  }
  const auto window = static_cast<xcb_window_t>(number);
  const RootFacts root = read_root(*conn, impl_->atoms, impl_->conn->root());
  const auto p = impl_->client(window, ClientDetail::Requests);
  if (!p) {
    return std::unexpected(capture::CaptureError::window_not_found(number));
  }
  // Zeros serve as the fallback, so a client without usable extents is placed exactly at the frame
  // asked for.
  std::array<std::uint32_t, 4> shadow{0, 0, 0, 0};
  if (p->frame_extents && extents_fit(*p->frame_extents, p->width, p->height)) {
    shadow = *p->frame_extents;
  }
  // Adds the desktop origin and grows the frame by the shadow. With origin (0, 0), shadow 10, 10,
  // 5, 15 and a frame of 800x600 at (100, 80), the client window becomes 820x620 at (90, 75).
  const std::int32_t x = to_pixels(frame.x) + root.origin_x - static_cast<std::int32_t>(shadow[0]);
  const std::int32_t y = to_pixels(frame.y) + root.origin_y - static_cast<std::int32_t>(shadow[2]);
  // X rejects a width or height of zero, so each side is at least 1.
  const std::int32_t w =
      std::max(1, to_pixels(frame.w) + static_cast<std::int32_t>(shadow[0] + shadow[1]));
  const std::int32_t h =
      std::max(1, to_pixels(frame.h) + static_cast<std::int32_t>(shadow[2] + shadow[3]));

  xcb_void_cookie_t cookie;
  if (root.has_window_manager && impl_->atoms.net_moveresize_window != XCB_ATOM_NONE) {
    // These bits tell the manager that x, y, width and height are all present; it ignores a value
    // whose bit is clear.
    constexpr std::uint32_t kAllFour = (1u << 8) | (1u << 9) | (1u << 10) | (1u << 11);
    // Static gravity asks for the corner of the client's own border, the one it had before
    // it was framed: openbox puts an xterm (border 1) a pixel down and right of the point,
    // and each move walks it by another. The frame's corner, from the extents the manager
    // publishes, lands where it is asked; without them static gravity is the best guess.
    std::uint32_t gravity = kStaticGravity;
    std::int32_t frame_x = x;
    std::int32_t frame_y = y;
    if (p->manager_extents) {
      gravity = kNorthWestGravity;
      // Steps from the client's corner to the outer frame's corner. A client meant for (90, 75)
      // with a left border of 4 and a title bar of 24 gives (86, 51). Width and height remain
      // those of the client.
      frame_x -= static_cast<std::int32_t>((*p->manager_extents)[0]);
      frame_y -= static_cast<std::int32_t>((*p->manager_extents)[2]);
    }
    // With north-west gravity the flags word is 1 | 0xF00 | 0x2000 = 0x2F01. Negative coordinates
    // keep their two's complement bits through the cast, and the receiver reads them as signed.
    const auto message = client_message(
        window, impl_->atoms.net_moveresize_window,
        {gravity | kAllFour | (kFromPager << 12), static_cast<std::uint32_t>(frame_x),
         static_cast<std::uint32_t>(frame_y), static_cast<std::uint32_t>(w),
         static_cast<std::uint32_t>(h)});
    cookie = xcb_send_event_checked(*conn, 0, impl_->conn->root(), kRootMessageMask,
                                    reinterpret_cast<const char*>(&message));
  } else {
    // X reads the values in ascending order of the mask bits, so this order must stay x, y, width,
    // height.
    const std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                    static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    cookie = xcb_configure_window_checked(
        *conn, window,
        XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
            XCB_CONFIG_WINDOW_HEIGHT,
        values);
  }
  // Waits for the server's verdict, so an error is tied to this request instead of turning up
  // later in the event queue.
  return request_outcome(xcb_request_check(*conn, cookie), number);
}

// With a window manager that supports it, this sends an activation request, and the manager
// decides what happens. Otherwise the window is mapped, raised and focused directly, and the first
// step that fails ends the attempt.
capture::WindowRequestResult WindowServer::activate_window(WindowId number) {
  if (!fits_32_bits(number) || number == 0) {
    return std::unexpected(capture::CaptureError::window_not_found(number));
  }
  std::lock_guard lock(impl_->mutex);
  auto conn = impl_->connection();
  if (!conn) {
    return std::unexpected(conn.error());
  }
  const auto window = static_cast<xcb_window_t>(number);
  const RootFacts root = read_root(*conn, impl_->atoms, impl_->conn->root());
  if (!impl_->client(window)) {
    return std::unexpected(capture::CaptureError::window_not_found(number));
  }
  if (root.has_window_manager && impl_->atoms.net_active_window != XCB_ATOM_NONE) {
    // Window managers may compare this time with the user's last input and refuse a request that
    // looks old, so a real server time is sent where one can be had.
    const xcb_timestamp_t time = impl_->server_time();
    const auto message =
        client_message(window, impl_->atoms.net_active_window, {kFromPager, time, 0, 0, 0});
    const auto cookie = xcb_send_event_checked(*conn, 0, impl_->conn->root(), kRootMessageMask,
                                               reinterpret_cast<const char*>(&message));
    return request_outcome(xcb_request_check(*conn, cookie), number);
  }
  // Mapping has to come before focusing, because X refuses the input focus to a window that is not
  // viewable.
  if (auto mapped = request_outcome(xcb_request_check(*conn, xcb_map_window_checked(*conn, window)),
                                    number);
      !mapped) {
    return mapped;
  }
  const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
  if (auto raised = request_outcome(
          xcb_request_check(*conn, xcb_configure_window_checked(
                                       *conn, window, XCB_CONFIG_WINDOW_STACK_MODE, above)),
          number);
      !raised) {
    return raised;
  }
  // If the window later stops being viewable, the focus reverts to its parent.
  return request_outcome(
      xcb_request_check(*conn, xcb_set_input_focus_checked(*conn, XCB_INPUT_FOCUS_PARENT, window,
                                                           XCB_CURRENT_TIME)),
      number);
}

// With a window manager its active-window property is the only source, and an unset one gives no
// result. The X input focus is consulted only when there is no manager.
std::optional<WindowId> WindowServer::active_window() {
  std::lock_guard lock(impl_->mutex);
  auto conn = impl_->connection();
  if (!conn) {
    return std::nullopt;
  }
  const xcb_window_t root_window = impl_->conn->root();
  const RootFacts root = read_root(*conn, impl_->atoms, root_window);
  if (root.has_window_manager) {
    const auto active = read_property(
        *conn, request_property(*conn, root_window, impl_->atoms.net_active_window, 4));
    const xcb_window_t window = active ? active->first_word().value_or(0) : 0;
    if (window == XCB_WINDOW_NONE) return std::nullopt;
    return window;
  }
  xcb_generic_error_t* error = nullptr;
  auto focus = adopt_reply(xcb_get_input_focus_reply(*conn, xcb_get_input_focus(*conn), &error),
                           &error);
  // None, PointerRoot and the root itself are focus states that name no particular window. Any
  // other focus window is returned as it is, without climbing to its top-level window.
  if (!focus || focus->focus == XCB_WINDOW_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
      focus->focus == root_window) {
    return std::nullopt;
  }
  return focus->focus;
}

// Bottom to top, the reverse of the order in RootFacts: stacking {3, 2, 1} is returned as {1, 2,
// 3}. Without a window manager the list is empty; there is no fallback as in
// clients_front_to_back.
std::vector<WindowId> WindowServer::stacking_order() {
  std::lock_guard lock(impl_->mutex);
  auto conn = impl_->connection();
  if (!conn) {
    return {};
  }
  const RootFacts root = read_root(*conn, impl_->atoms, impl_->conn->root());
  if (!root.has_window_manager) {
    return {};
  }
  return {root.stacking.rbegin(), root.stacking.rend()};
}

// Takes the stacking from the root's children rather than from the manager's lists, because menus
// and tooltips appear only there. Each child is translated to the client it holds, and the
// candidates are then filtered by visibility and desktop. Any failure to reach the server gives an
// empty list.
capture::OnscreenList WindowServer::list_onscreen_windows() {
  std::lock_guard lock(impl_->mutex);
  auto conn_result = impl_->connection();
  if (!conn_result) {
    return {};
  }
  xcb_connection_t* conn = *conn_result;
  const xcb_window_t root_window = impl_->conn->root();
  const RootFacts root = read_root(conn, impl_->atoms, root_window);

  xcb_generic_error_t* error = nullptr;
  auto tree = adopt_reply(xcb_query_tree_reply(conn, xcb_query_tree(conn, root_window), &error),
                          &error);
  if (!tree) {
    return {};
  }
  // Points into the reply owned by tree, which must outlive every use of children below.
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());

  // Which top-level window (frame) holds each managed client: climb the parents.
  std::unordered_map<xcb_window_t, xcb_window_t> client_of_top;
  std::vector<xcb_window_t> managed = root.clients;
  if (managed.empty()) {
    managed = impl_->clients_front_to_back(root);
  }
  std::vector<std::pair<xcb_window_t, xcb_window_t>> climbing;  // (client, current)
  for (xcb_window_t c : managed) {
    climbing.emplace_back(c, c);
  }
  // Each round moves every client up by one parent. If client 5 sits in 4, and 4 in 3, a child of
  // the root, the first two rounds move to 4 and 3 and the third records 3 as holding 5. Clients
  // nested deeper than six queries can reach are not recorded.
  for (int level = 0; level < 6 && !climbing.empty(); ++level) {
    // All requests of a round go out before the first reply is read, so a round costs about one
    // round trip instead of one per client.
    std::vector<xcb_query_tree_cookie_t> cookies;
    for (auto& [client, current] : climbing) {
      cookies.push_back(xcb_query_tree(conn, current));
    }
    std::vector<std::pair<xcb_window_t, xcb_window_t>> next;
    for (std::size_t i = 0; i < climbing.size(); ++i) {
      error = nullptr;
      auto reply = adopt_reply(xcb_query_tree_reply(conn, cookies[i], &error), &error);
      // The window vanished during the climb, so its client is dropped.
      if (!reply) {
        continue;
      }
      if (reply->parent == root_window || reply->parent == XCB_WINDOW_NONE) {
        client_of_top[climbing[i].second] = climbing[i].first;
      } else {
        next.emplace_back(climbing[i].first, reply->parent);
      }
    }
    climbing = std::move(next);
  }

  // Top to bottom: managed clients through their frames, and override-redirect
  // windows (menus, tooltips) as themselves.
  std::vector<xcb_window_t> candidates;
  std::vector<xcb_get_window_attributes_cookie_t> attribute_cookies;
  // QueryTree lists children from bottom to top, so walking backwards puts the front window first.
  for (int i = count - 1; i >= 0; --i) {
    attribute_cookies.push_back(xcb_get_window_attributes(conn, children[i]));
  }
  // k counts up through the cookies while i counts down through the children, which pairs each
  // reply with its window. Replies are collected for frames too, so none stays behind in the
  // connection.
  for (int i = count - 1, k = 0; i >= 0; --i, ++k) {
    error = nullptr;
    auto attributes =
        adopt_reply(xcb_get_window_attributes_reply(conn, attribute_cookies[k], &error), &error);
    if (auto it = client_of_top.find(children[i]); it != client_of_top.end()) {
      candidates.push_back(it->second);
    } else if (attributes && attributes->override_redirect &&
               attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
      candidates.push_back(children[i]);
    }
  }

  capture::OnscreenList out;
  for (const auto& p : read_clients(conn, impl_->atoms, root_window, candidates)) {
    // A frame can be among the root's children while its client is unmapped or minimised, so
    // visibility is tested on the client itself. The desktop background window is left out as
    // well.
    if (!p.exists || !p.viewable || p.hidden() || p.type == WindowType::Desktop) {
      continue;
    }
    if (!on_current_desktop(p.visibility(), root.current_desktop)) {
      continue;
    }
    OnscreenWindow w;
    w.number = p.window;
    w.bounds = impl_->desktop_frame(p, root);
    w.owner_pid = static_cast<std::uint32_t>(p.pid());
    w.layer = p.layer();
    w.alpha = p.alpha;
    w.named = !p.title.empty();
    w.transient_for = p.transient_for;
    out.push_back(w);
  }
  return out;
}

// Covers minimised clients and those on other desktops too, unlike list_onscreen_windows.
// Override-redirect windows are included only if the client list names them.
std::vector<WindowOwner> WindowServer::list_window_owners() {
  std::lock_guard lock(impl_->mutex);
  auto conn = impl_->connection();
  if (!conn) {
    return {};
  }
  const RootFacts root = read_root(*conn, impl_->atoms, impl_->conn->root());
  const auto windows = impl_->clients_front_to_back(root);
  std::vector<WindowOwner> out;
  for (const auto& p : read_clients(*conn, impl_->atoms, impl_->conn->root(), windows)) {
    if (p.exists) {
      out.push_back({p.window, static_cast<std::uint32_t>(p.pid()), p.layer()});
    }
  }
  return out;
}

// Does not hold the mutex itself, because list_window_owners locks it. The owners are read now
// while onscreen was read earlier, so the two may differ if windows opened or closed in between.
capture::SiblingSets WindowServer::sibling_window_sets(std::span<const OnscreenWindow> onscreen,
                                                      std::uint32_t owner_pid, WindowId source) {
  // A pid of 0 is what viewable_window_pid returns for an unknown owner, so there is no process
  // whose windows could be looked up.
  if (owner_pid == 0) {
    return capture::sibling_window_sets(onscreen, {}, owner_pid, source);
  }
  const auto owners = list_window_owners();
  return capture::sibling_window_sets(onscreen, owners, owner_pid, source);
}

// Being readable is not enough: the root must also manage the window. False is returned for a
// failed connection as well, so it does not prove that the window has closed.
bool WindowServer::window_exists(WindowId number) {
  if (!fits_32_bits(number) || number == 0) {
    return false;
  }
  std::lock_guard lock(impl_->mutex);
  auto conn = impl_->connection();
  if (!conn) {
    return false;
  }
  const RootFacts root = read_root(*conn, impl_->atoms, impl_->conn->root());
  const xcb_window_t one[] = {static_cast<xcb_window_t>(number)};
  const auto props = read_clients(*conn, impl_->atoms, impl_->conn->root(), one);
  return !props.empty() && props.front().exists && root.manages(one[0]);
}

// Relies on the active-window property alone and, unlike active_window, never falls back to the
// input focus. A client whose process id is unknown gives no result rather than 0.
std::optional<std::uint32_t> WindowServer::frontmost_pid() {
  std::lock_guard lock(impl_->mutex);
  auto conn = impl_->connection();
  if (!conn) {
    return std::nullopt;
  }
  const xcb_window_t root_window = impl_->conn->root();
  const auto active = read_property(
      *conn, request_property(*conn, root_window, impl_->atoms.net_active_window, 4));
  const xcb_window_t window = active ? active->first_word().value_or(0) : 0;
  if (window == XCB_WINDOW_NONE) {
    return std::nullopt;
  }
  const xcb_window_t one[] = {window};
  const auto props = read_clients(*conn, impl_->atoms, root_window, one);
  if (props.empty() || !props.front().exists) {
    return std::nullopt;
  }
  const std::int32_t pid = props.front().pid();
  if (pid <= 0) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(pid);
}

// No value means that the window is not viewable or could not be read, while 0 means that it is
// viewable but its process is unknown.
std::optional<std::uint32_t> WindowServer::viewable_window_pid(WindowId number) {
  if (!fits_32_bits(number) || number == 0) {
    return std::nullopt;
  }
  std::lock_guard lock(impl_->mutex);
  auto conn = impl_->connection();
  if (!conn) {
    return std::nullopt;
  }
  const xcb_window_t one[] = {static_cast<xcb_window_t>(number)};
  const auto props = read_clients(*conn, impl_->atoms, impl_->conn->root(), one);
  if (props.empty() || !props.front().exists || !props.front().viewable) {
    return std::nullopt;
  }
  // Clamping comes before the cast, since -1 would otherwise turn into 4294967295.
  return static_cast<std::uint32_t>(std::max(props.front().pid(), 0));
}

// A default SpaceCount is returned when the question cannot be answered: a bad number or mask, no
// connection, no window manager or no known current desktop. Otherwise the first field is true and
// the second is the count.
SpaceCount WindowServer::window_space_count(WindowId number, std::uint32_t mask) {
  if (!fits_32_bits(number) || (mask != kSpacesAll && mask != kSpacesCurrent)) {
    return {};
  }
  std::lock_guard lock(impl_->mutex);
  auto conn = impl_->connection();
  if (!conn) {
    return {};
  }
  const RootFacts root = read_root(*conn, impl_->atoms, impl_->conn->root());
  if (!root.has_window_manager || !root.current_desktop) {
    return {};
  }
  const auto window = static_cast<xcb_window_t>(number);
  if (!contains(root.clients, window)) {
    return {true, 0};
  }
  // A listed client counts as 1 whatever desktop it is on, even if it is shown on all of them.
  if (mask == kSpacesAll) {
    return {true, 1};
  }
  const xcb_window_t one[] = {window};
  const auto props = read_clients(*conn, impl_->atoms, impl_->conn->root(), one);
  if (props.empty() || !props.front().exists) {
    return {true, 0};
  }
  return {true, on_current_desktop(props.front().visibility(), root.current_desktop) ? 1u : 0u};
}

// Reads everything under one lock, so other calls on this object cannot interleave. Unlike the
// other listing methods it reports a failed connection as an error instead of returning an empty
// result.
capture::CaptureResult<ListingScene> WindowServer::read_listing_scene() {
  std::lock_guard lock(impl_->mutex);
  auto conn = impl_->connection();
  if (!conn) {
    return std::unexpected(conn.error());
  }
  const RootFacts root = read_root(*conn, impl_->atoms, impl_->conn->root());
  const auto windows = impl_->clients_front_to_back(root);
  const auto props = read_clients(*conn, impl_->atoms, impl_->conn->root(), windows);
  // read_clients returns a plain list, so a connection lost during the reads would look like a
  // desktop with few or no windows. This check turns that case into an error.
  if (impl_->conn->broken()) {
    return std::unexpected(capture::CaptureError::backend("X connection lost"));
  }
  ListingScene scene;
  scene.monitors = root.monitors;
  // A desktop number is used only while a window manager is there to keep it up to date.
  scene.current_desktop = root.has_window_manager ? root.current_desktop : std::nullopt;
  scene.own_pid = static_cast<std::int32_t>(::getpid());
  for (const auto& p : props) {
    if (!p.exists) {
      continue;
    }
    // Starts from the visibility facts, and the lines below fill in the rest; assigning
    // visibility() later would overwrite them.
    ClientFacts c = p.visibility();
    c.id = p.window;
    c.pid = p.pid();
    const auto identity =
        resolve_identity({c.pid, p.gtk_application_id, p.wm_instance, p.wm_class});
    c.app_id = identity.app_id;
    c.app_name = identity.app_name;
    c.title = p.title;
    c.frame = impl_->desktop_frame(p, root);
    c.layer = p.layer();
    c.alpha = p.alpha;
    // A client that declares no window type counts as a normal one. One that asks to stay off the
    // taskbar is not regular, whatever its type.
    c.regular_window =
        (p.type == WindowType::Normal || p.type == WindowType::None) && !p.skip_taskbar;
    scene.clients.push_back(std::move(c));
  }
  return scene;
}

}  // namespace brelvano::capture_x11
