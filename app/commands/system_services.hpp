#pragma once

// What the system commands reach outside the program (the desktop's link
// handler, the login item, the restart), in one process-wide place that the
// wiring fills and tests replace.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "brelvano/app/shell.hpp"
#include "brelvano/app/startup_error.hpp"

namespace brelvano::app {

class LinkOpener;
class LoginItem;

struct SystemServices {
  std::shared_ptr<LinkOpener> opener;  // GIO's default handler unless replaced
  // None: the shell's launch-at-login plug-in.
  std::shared_ptr<LoginItem> login_item;
  // Starts the detached "brelvano-restart" thread; the error is the system's text.
  std::function<std::expected<void, StartupError>(const AppHandle&)> spawn_restart;
};

SystemServices& system_services();

}  // namespace brelvano::app
