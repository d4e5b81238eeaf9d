/*
 * Polls for a newer version in the background. update_check_loop sleeps on the clock, reads the
 * settings and the session on each look, calls loop.check when one is due and hands an available
 * version to announce, which toasts it. What the loop touches outside itself comes through
 * UpdateLoop and UpdaterClock, and updater_thread_entry wires both to the running application. The
 * last announced version lives in the shared block under its own lock, while the time of the last
 * check is a local of the loop.
 */
#include "update_thread.hpp"

#include <thread>

#include <fmt/format.h>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/emitters.hpp"
#include "brelvano/app/shell.hpp"
#include "updater_log.hpp"

namespace brelvano::app::updater {
namespace {

class SteadyUpdaterClock final : public UpdaterClock {
 public:
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  bool sleep_for(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration);  // resumes after a signal for the time that is left
    return true;
  }
};

void announce(const UpdateLoop& loop, const std::string& version) {
  {
    // Comparing and storing happen under one lock, so two callers with the same version cannot
    // both go on to toast it. The lock is released before the toast callback runs.
    const std::lock_guard lock(loop.shared->announce_lock);
    auto& last = loop.shared->last_announced_update_version;
    if (last && *last == version) return;
    last = version;
  }
  if (loop.toast) loop.toast(update_toast_message(version));
}

}  // namespace

UpdaterClock& steady_updater_clock() {
  // Never deleted, so the reference stays valid for a thread that outlives static destruction.
  static auto* clock = new SteadyUpdaterClock();
  return *clock;
}

std::string update_toast_message(const std::string& version) {
  return fmt::format("Brelvano {} is available. Install it from Updates in Studio's Settings.", version);
}

void update_check_loop(const UpdateLoop& loop, UpdaterClock& clock) {
  std::optional<std::chrono::steady_clock::time_point> last_check;
  if (!clock.sleep_for(kFirstLook)) return;
  while (true) {
    // A null state skips this look only; the loop sleeps and tries again.
    if (auto state = loop.state()) {
      bool enabled = false;
      {
        // Each lock is held for one copy and released before the next is taken, so the check runs
        // with neither held.
        const std::shared_lock lock(state->settings->lock);
        enabled = state->settings->value.checkForUpdates;
      }
      bool idle = false;
      {
        const std::lock_guard lock(state->session->lock);
        idle = state->session->value.status == core::SessionStatus::Idle;
      }
      // A check Studio or the user made first counts as this thread's first.
      if (!last_check && loop.shared->update_request_made.load()) last_check = clock.now();
      // With no earlier check the first look is due. After a check at 20 s of uptime, the looks at
      // 50 s, 80 s and so on are not due until 86400 s have passed.
      const bool due = !last_check || clock.now() - *last_check >= kCheckEvery;
      if (idle && enabled && due) {
        auto checked = loop.check();
        if (!checked) {
          kUpdaterLog.info("update check failed: {}", command_error_text(checked.error()));
        } else if (checked->available) {
          announce(loop, checked->available->version);
        }
        // Set after a failed check too, so a failure waits the full kCheckEvery instead of being
        // repeated at the next look.
        last_check = clock.now();
      }
    }
    if (!clock.sleep_for(kLookEvery)) return;
  }
}

void updater_thread_entry(const AppHandle& app) {
  UpdateLoop loop;
  loop.state = [app] { return app->try_state<AppState>(); };
  loop.check = [app] { return check_update_status(check_inputs(app), UpdateCheckTrigger::Background); };
  loop.toast = [app](const std::string& message) {
    (void)emit_toast(app->events(), Toast{ToastLevel::Info, message});
  };
  loop.shared = &updater_shared();
  update_check_loop(loop, steady_updater_clock());
  while (true) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace brelvano::app::updater
