/*
 * Checks an application id character by character, then has a launcher turn it into a desktop-file
 * name and start that entry through GIO. The launcher does not check the id itself, so callers
 * come in through launch_app_by_bundle_id.
 */
#include "runtime/combos/app_launch.hpp"

#include <fmt/format.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "brelvano/core/text.hpp"

namespace brelvano::app {
namespace {

bool id_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

class DesktopAppLauncher final : public AppLauncher {
 public:
  std::expected<void, platform::PlatformError> launch(const std::string& id) override {
    const std::string file = id + ".desktop";
    GDesktopAppInfo* info = g_desktop_app_info_new(file.c_str());
    if (info == nullptr) return std::unexpected(platform::PlatformError::not_found(id));
    // A plain context: GDK's belongs to the main thread, and this runs on the blocking pool.
    GAppLaunchContext* context = g_app_launch_context_new();
    GError* error = nullptr;
    const gboolean launched = g_app_info_launch(G_APP_INFO(info), nullptr, context, &error);
    std::string reason;
    if (launched == FALSE) {
      // Copied into a string because the message goes away with the error, which is freed before
      // the reason is used.
      reason = error != nullptr && error->message != nullptr ? error->message : "the application did not start";
    }
    if (error != nullptr) g_error_free(error);
    g_object_unref(context);
    g_object_unref(info);
    if (launched == FALSE) {
      const auto text = core::make_valid_utf8(core::trim_white_space(reason));
      return std::unexpected(platform::PlatformError::os(fmt::format("launch {}: {}", id, text)));
    }
    return {};
  }
};

}  // namespace

AppLauncher& desktop_app_launcher() {
  // Allocated once and never destroyed, so the reference stays valid even for a worker still
  // running at exit.
  static auto* launcher = new DesktopAppLauncher();
  return *launcher;
}

std::expected<void, platform::PlatformError> launch_app_by_bundle_id(const std::string& id, AppLauncher& launcher) {
  if (id.empty() || id.size() > kMaxAppIdBytes) {
    return std::unexpected(platform::PlatformError::invalid_argument("app id empty or too long"));
  }
  // Both characters are allowed further in, so only the first position is tested here:
  // "org.gnome.Maps" passes, ".hidden" and "-x" do not.
  if (id.front() == '-' || id.front() == '.') {
    return std::unexpected(platform::PlatformError::invalid_argument("invalid bundle id"));
  }
  for (const char c : id) {
    if (!id_byte(c)) return std::unexpected(platform::PlatformError::invalid_argument("invalid bundle id"));
  }
  return launcher.launch(id);
}

}  // namespace brelvano::app
