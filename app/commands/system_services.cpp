/*
 * Builds the process-wide services on first use, with the GIO link opener and the restart starter
 * set and login_item left empty.
 */
#include "commands/system_services.hpp"

#include "brelvano/app/restart.hpp"
#include "commands/links.hpp"
#include "commands/login_item.hpp"

namespace brelvano::app {

SystemServices& system_services() {
  // Never deleted, so references stay valid during exit.
  static auto* services = [] {
    auto* made = new SystemServices();
    made->opener = std::make_shared<GioLinkOpener>();
    made->spawn_restart = [](const AppHandle& app) { return spawn_restart_thread(app); };
    return made;
  }();
  return *services;
}

}  // namespace brelvano::app
