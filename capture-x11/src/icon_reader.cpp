/*
 * Answers icon questions about a process over an X connection of its own, opened on first use and
 * replaced once it breaks. One call finds the windows of a process and resolves their identity,
 * and the other takes a window list and draws an icon from the first usable property. Both hold
 * the same mutex throughout, because they share the connection and its atoms.
 */
#include "icon_reader.hpp"

#include <cstring>
#include <mutex>

#include "brelvano/capture_x11/app_icons.hpp"
#include "clients.hpp"
#include "xconn.hpp"

namespace brelvano::capture_x11 {
namespace {

// The largest valid record (1024 x 1024) and its header, with room for a few small ones.
constexpr std::uint32_t kMaxIconPropertyBytes = (2 + 1024 * 1024) * 4 + 64 * 1024;

}  // namespace

struct IconReader::Impl {
  std::mutex mutex;
  std::optional<XConnection> conn;
  Atoms atoms;
  xcb_atom_t net_wm_icon = XCB_ATOM_NONE;

  // Call with the mutex held. Atoms belong to a server session, so a new connection interns them
  // again.
  bool connect() {
    if (conn && !conn->broken()) return true;
    conn.reset();
    auto opened = XConnection::open();
    if (!opened) return false;
    conn.emplace(std::move(*opened));
    xcb_connection_t* c = conn->get();
    auto cookie = xcb_intern_atom(c, 0, 12, "_NET_WM_ICON");
    atoms = Atoms::intern(c);
    xcb_generic_error_t* error = nullptr;
    auto reply = adopt_reply(xcb_intern_atom_reply(c, cookie, &error), &error);
    // A failed intern still counts as connected: windows_of goes on working and only net_wm_icon
    // gives up.
    net_wm_icon = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    return true;
  }
};

IconReader::IconReader() : impl_(std::make_unique<Impl>()) {}
// Defaulted here, where Impl is complete, as unique_ptr needs to delete it.
IconReader::~IconReader() = default;

std::optional<IconReader::ProcessWindows> IconReader::windows_of(std::int32_t pid) {
  std::lock_guard lock(impl_->mutex);
  if (pid <= 0 || !impl_->connect()) return std::nullopt;
  xcb_connection_t* c = impl_->conn->get();
  const RootFacts root = read_root(c, impl_->atoms, impl_->conn->root());
  // The stacking list is preferred for its order; the client list and then the root's children are
  // fallbacks.
  std::vector<xcb_window_t> candidates = root.stacking.empty() ? root.clients : root.stacking;
  if (candidates.empty()) candidates = unmanaged_clients(c, impl_->atoms, impl_->conn->root());
  const auto props = read_clients(c, impl_->atoms, impl_->conn->root(), candidates);
  ProcessWindows found;
  for (const auto& p : props) {
    if (!p.exists || p.pid() != pid) continue;
    // Only the first match supplies hints, so later windows cannot change the identity.
    if (found.windows.empty()) {
      found.identity = resolve_identity({pid, p.gtk_application_id, p.wm_instance, p.wm_class});
    }
    found.windows.push_back(p.window);
  }
  if (found.windows.empty()) return std::nullopt;
  return found;
}

std::optional<capture::Thumbnail> IconReader::net_wm_icon(const std::vector<xcb_window_t>& windows,
                                                          std::uint32_t size) {
  std::lock_guard lock(impl_->mutex);
  if (windows.empty() || !impl_->connect() || impl_->net_wm_icon == XCB_ATOM_NONE) return std::nullopt;
  xcb_connection_t* c = impl_->conn->get();
  std::vector<xcb_get_property_cookie_t> cookies;
  cookies.reserve(windows.size());
  // All requests go out before the first reply is awaited, so many windows cost about one round
  // trip.
  for (const auto w : windows) cookies.push_back(request_property(c, w, impl_->net_wm_icon, kMaxIconPropertyBytes));
  std::optional<capture::Thumbnail> icon;
  // Every reply is read, so that none is left behind on the connection.
  for (const auto cookie : cookies) {
    auto property = read_property(c, cookie);
    if (icon || !property || property->format != 32 || property->type != XCB_ATOM_CARDINAL) continue;
    icon = icon_from_net_wm_icon(property->words(), size);
  }
  return icon;
}

}  // namespace brelvano::capture_x11
