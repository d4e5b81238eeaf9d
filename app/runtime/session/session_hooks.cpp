// What the session installs into the rest of the program at set-up.
#include "brelvano/app/studio_setup.hpp"
#include "runtime/canvas/presenter_opening.hpp"
#include "runtime/session/session_lifecycle.hpp"

namespace brelvano::app {

// Connects the session to the shell and the Studio services; both AppState and the services must
// exist already, or the placement refresh is not installed.
void install_session_hooks(const AppHandle& app) {
  set_presenter_close_task([](const AppHandle& shell) {
    if (auto env = session_env(shell)) presenter_close_task(*env);
  });
  auto services = studio_services(app);
  auto state = app->try_state<AppState>();
  if (services && state) {
    // Held weakly so the stored step does not keep AppState alive; afterwards it answers with an
    // idle session.
    std::weak_ptr<AppState> weak = state;
    services->session_steps.refresh_session_placements = [weak] {
      auto locked = weak.lock();
      return locked ? refresh_session_placements(*locked) : idle_session_state({1920, 1080});
    };
  }
}

}  // namespace brelvano::app
