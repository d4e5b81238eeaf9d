/*
 * Turns a click on a menu item into a change in the program. on_tray_menu_event builds a set of
 * actions bound to the Shell, and dispatch_tray_click picks one by the item's id, so the choice
 * itself touches no program state. Quick steps run on the clicking thread, while opening the
 * Presenter and bringing a window forward are handed to the task runtime. Changing the sharing
 * state and going live end with a menu refresh, which puts the outcome on show.
 */
#include "brelvano/app/app_state.hpp"
#include "brelvano/app/setup.hpp"
#include "brelvano/app/task_runtime.hpp"
#include "runtime/session/session_lifecycle.hpp"
#include "runtime/session/session_ops.hpp"
#include "runtime/tray/studio_window.hpp"
#include "runtime/tray/tray_menu.hpp"
#include "runtime/window_front/window_front.hpp"

namespace brelvano::app {

CaptureState toggle_screenshot_allowance(CaptureExclusion& exclusion) {
  if (exclusion.read().allowance_secs_left) return exclusion.end_allowance();
  return exclusion.grant_allowance();
}

void dispatch_tray_click(const TrayActions& actions, std::string_view id) {
  using namespace tray_item;
  // An action left unset is skipped, since calling an empty std::function would throw.
  auto run = [](const std::function<void()>& action) {
    if (action) action();
  };
  if (id == kOpen) return run(actions.show_studio);
  if (id == kQuit) return run(actions.quit);
  if (id == kRemote) return run(actions.toggle_remote);
  if (id == kScreenshots) return run(actions.screenshots);
  if (id == kSharing) {
    // The session is asked at the click, not taken from the item's text, which may lag behind: a
    // session that is Live by now is paused whatever the menu still says.
    const auto status = actions.session_status ? actions.session_status() : std::nullopt;
    if (!status) return;
    switch (*status) {
      case core::SessionStatus::Live:
        if (actions.set_sharing) actions.set_sharing(false);
        return;
      case core::SessionStatus::Paused:
        if (actions.set_sharing) actions.set_sharing(true);
        return;
      case core::SessionStatus::Draft:
        return run(actions.go_live);
      case core::SessionStatus::Idle:
        return;
    }
    return;
  }
  // Ids not matched above arrive here, and those that parse_front_id cannot read as a source end
  // without effect.
  if (const auto source = parse_front_id(id); source && actions.bring_to_front) actions.bring_to_front(*source);
}

TrayActions program_tray_actions(const AppHandle& app) {
  // The closures hold the Shell weakly and lock it only when they run, so an action or task left
  // over at exit does not keep it alive.
  std::weak_ptr<Shell> weak = app;
  TrayActions actions;
  actions.show_studio = [weak] {
    if (auto shell = weak.lock()) show_studio_window(shell);
  };
  actions.quit = [weak] {
    kTrayLog.info("Quit Brelvano (menu bar)");
    if (auto shell = weak.lock()) shell->exit(0);
  };
  actions.toggle_remote = [weak] {
    auto shell = weak.lock();
    if (!shell) return;
    if (const auto& toggle = setup_slots().toggle_remote_panel) {
      toggle(shell);
    } else {
      kTrayLog.info("tray remote: {}", "the floating remote is not part of this build");
    }
  };
  actions.session_status = [weak]() -> std::optional<core::SessionStatus> {
    auto shell = weak.lock();
    auto state = shell ? shell->try_state<AppState>() : nullptr;
    if (!state) return std::nullopt;
    const std::lock_guard lock(state->session->lock);
    return state->session->value.status;
  };
  actions.set_sharing = [weak](bool live) {
    auto shell = weak.lock();
    if (!shell) return;
    if (auto env = session_env(shell)) {
      if (auto done = set_sharing_core(*env, live); !done) kTrayLog.warn("tray sharing: {}", done.error().message);
    }
    // Runs after a failure too, so the item shows the state the session is really in.
    refresh_tray_menu(shell);
  };
  actions.go_live = [weak] {
    // The Presenter opens with window work on this very thread: the task waits for it, the
    // click handler must not.
    const bool started = task_runtime().spawn([weak] {
      auto shell = weak.lock();
      if (!shell) return;
      if (auto env = session_env(shell)) {
        if (auto done = attach_presenter(*env, true); !done) kTrayLog.warn("tray Go Live: {}", done.error().message);
      }
      refresh_tray_menu(shell);
    });
    if (!started) kTrayLog.warn("tray Go Live: {}", "no thread could take the task");
  };
  actions.screenshots = [] { (void)toggle_screenshot_allowance(capture_exclusion()); };
  actions.bring_to_front = [weak](std::uint32_t source) {
    auto shell = weak.lock();
    auto env = shell ? session_env(shell) : std::nullopt;
    if (!env) return;
    // The job takes env over by move and so does not depend on this closure, which may be gone
    // before a thread picks the job up.
    if (!task_runtime().blocking_pool().submit([env = std::move(*env), source] { front_menu_job(env, source); })) {
      kTrayLog.warn("bring to front {}: {}", source, "no thread could take the blocking job");
    }
  };
  return actions;
}

void on_tray_menu_event(const AppHandle& app, std::string_view id) {
  kTrayLog.debug("tray: {} chosen", id);
  dispatch_tray_click(program_tray_actions(app), id);
}

}  // namespace brelvano::app
