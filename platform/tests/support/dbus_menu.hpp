#pragma once
// A status item's menu read as a panel reads it: com.canonical.dbusmenu over the session bus,
// GetLayout for the tree and Event(id, "clicked") for a click. Header-only (GIO), so that the
// program tests use it too. Each call opens a private connection and blocks; call it from a
// thread other than the exporting process's main loop.

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brelvano::platform::testing {

struct DbusMenuNode {
  std::int32_t id = 0;
  std::string type;              // "separator", or empty for a plain item
  std::string label;
  bool enabled = true;           // dbusmenu leaves "enabled" out when it is true
  bool visible = true;
  std::string children_display;  // "submenu" for an item that holds a menu
  std::vector<DbusMenuNode> children;

  // The visible children, in order.
  [[nodiscard]] std::vector<const DbusMenuNode*> shown() const {
    std::vector<const DbusMenuNode*> out;
    for (const auto& child : children) {
      if (child.visible) out.push_back(&child);
    }
    return out;
  }
};

inline constexpr const char* kDbusMenuInterface = "com.canonical.dbusmenu";

namespace detail {

inline GDBusConnection* private_session_connection() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) {
    g_clear_error(&error);
    return nullptr;
  }
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  g_clear_error(&error);
  return connection;
}

inline DbusMenuNode node_of(GVariant* layout) {
  DbusMenuNode node;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  g_variant_get(layout, "(i@a{sv}@av)", &node.id, &properties, &children);
  GVariantIter iter;
  g_variant_iter_init(&iter, properties);
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    const std::string name(key);
    if (name == "label" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
      node.label = g_variant_get_string(value, nullptr);
    } else if (name == "type" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
      node.type = g_variant_get_string(value, nullptr);
    } else if (name == "children-display" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
      node.children_display = g_variant_get_string(value, nullptr);
    } else if (name == "enabled" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
      node.enabled = g_variant_get_boolean(value) != FALSE;
    } else if (name == "visible" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
      node.visible = g_variant_get_boolean(value) != FALSE;
    }
    g_variant_unref(value);
  }
  g_variant_unref(properties);
  GVariantIter child_iter;
  g_variant_iter_init(&child_iter, children);
  GVariant* boxed = nullptr;
  while ((boxed = g_variant_iter_next_value(&child_iter)) != nullptr) {
    GVariant* child = g_variant_get_variant(boxed);
    node.children.push_back(node_of(child));
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  return node;
}

}  // namespace detail

// The whole menu under `path` of the connection named `bus_name`; none when nobody answers.
inline std::optional<DbusMenuNode> read_dbus_menu(const std::string& bus_name, const std::string& path) {
  GDBusConnection* connection = detail::private_session_connection();
  if (connection == nullptr) return std::nullopt;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, bus_name.c_str(), path.c_str(), kDbusMenuInterface, "GetLayout",
      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), G_VARIANT_TYPE("(u(ia{sv}av))"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_clear_error(&error);
  std::optional<DbusMenuNode> root;
  if (reply != nullptr) {
    guint32 revision = 0;
    GVariant* layout = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
    root = detail::node_of(layout);
    g_variant_unref(layout);
    g_variant_unref(reply);
  }
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  return root;
}

// Sends a click on item `id`, as a panel does when the user chooses it; whether it was taken.
inline bool click_dbus_menu(const std::string& bus_name, const std::string& path, std::int32_t id) {
  GDBusConnection* connection = detail::private_session_connection();
  if (connection == nullptr) return false;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, bus_name.c_str(), path.c_str(), kDbusMenuInterface, "Event",
      g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), static_cast<guint32>(0)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  const bool taken = reply != nullptr;
  if (reply != nullptr) g_variant_unref(reply);
  g_clear_error(&error);
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  return taken;
}

}  // namespace brelvano::platform::testing
