#pragma once
// The failure of a platform call (GTK, GDK, Xlib on the main thread). Its
// variants, each with the user-facing text it carries, come with the parts
// that build windows, views and panels here.
#include <string>
#include <variant>

namespace brelvano::platform {

// A main-thread call that did not run in time or not at all.
struct MainThreadUnavailable {
  friend bool operator==(const MainThreadUnavailable&, const MainThreadUnavailable&) = default;
};

struct PlatformError {
  std::variant<MainThreadUnavailable> kind;
  friend bool operator==(const PlatformError&, const PlatformError&) = default;
};

// The user-facing text of an error.
std::string platform_error_text(const PlatformError& error);

}  // namespace brelvano::platform
