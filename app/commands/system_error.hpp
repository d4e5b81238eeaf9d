#pragma once

// Why the desktop refused what a system command asked of it: opening a link,
// reading or changing the login item. The commands put these into their own
// replies and log lines.

#include <cstdint>
#include <string_view>

#include "brelvano/app/app_error.hpp"

namespace brelvano::app {

enum class SystemErrorKind : std::uint8_t {
  link_refused,        // the desktop's text for a link it would not hand to a handler
  login_item_unread,   // the system's text for an autostart entry it could not read
  login_item_refused,  // the autostart plug-in's text for a change it could not make
};
constexpr std::string_view error_text(SystemErrorKind kind) {
  switch (kind) {
    case SystemErrorKind::link_refused:
    case SystemErrorKind::login_item_unread:
    case SystemErrorKind::login_item_refused: return "{}";
  }
  return "";
}
using SystemError = AppError<SystemErrorKind>;

}  // namespace brelvano::app
