#pragma once

// Opening an https link that Studio hands over (its Help entry), checked
// first and then given to the desktop's handler for https through GIO: one
// argument, no shell, no wait for a browser.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "brelvano/app/command_error.hpp"
#include "commands/system_error.hpp"

namespace brelvano::app {

inline constexpr std::size_t kMaxLinkBytes = 2048;

// The link without its surrounding Unicode white space, or the first refusal
// (invalidArgument): "url is too long", "only https:// links can be opened",
// "url must not contain whitespace or control characters", "url has no valid host".
std::expected<std::string_view, CommandError> validate_external_url(std::string_view text);

class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  // Starts the registered handler with the link; link_refused with the system's text.
  virtual std::expected<void, SystemError> open(const std::string& link) = 0;
};

// g_app_info_launch_default_for_uri: returns once the handler is started.
class GioLinkOpener final : public LinkOpener {
 public:
  std::expected<void, SystemError> open(const std::string& link) override;
};

// Checks again, then opens; a refusal of the system is internal "the system
// could not open the link ({})". Blocking.
std::expected<void, CommandError> open_https_link(LinkOpener& opener, std::string_view link);

// The body of open_external: the check, then the opener on the blocking pool.
std::expected<void, CommandError> open_external_link(const std::shared_ptr<LinkOpener>& opener,
                                                     std::string_view url);

}  // namespace brelvano::app
