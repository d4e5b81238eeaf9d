/*
 * Splits a key press between two threads: the handler finds the action by the shortcut's text,
 * logs it and records its use, and the pool job runs it. The record comes before the run, so a
 * press whose action then fails still counts. The text made here has to equal the map's key
 * exactly, or the press is dropped without a log line.
 */
#include "runtime/hotkeys/hotkey_events.hpp"

#include "brelvano/app/logging.hpp"
#include "brelvano/app/task_runtime.hpp"
#include "runtime/analytics/usage_queue.hpp"
#include "runtime/hotkeys/hotkey_action.hpp"
#include "runtime/hotkeys/hotkey_actions.hpp"
#include "runtime/hotkeys/hotkey_registry.hpp"

namespace brelvano::app {
namespace {
constexpr LogTarget kHotkeyEventsLog{kHotkeysLogTarget};
}  // namespace

void on_hotkey_event(const AppHandle& app, const platform::Shortcut& shortcut, platform::ShortcutState state) {
  // 1-2.
  if (state != platform::ShortcutState::pressed) return;
  const auto app_state = app ? app->try_state<AppState>() : nullptr;
  if (!app_state) return;
  // 3-4.
  const std::string text = platform::shortcut_text(shortcut);
  HotkeyAction action;
  {
    const std::lock_guard lock(app_state->runtime.lock);
    const auto& map = app_state->runtime.value.hotkeys;
    const auto found = map.find(text);
    if (found == map.end()) return;
    // Copied, not referenced, because a rebuild can replace the whole map once the lock is
    // released.
    action = found->second;
  }
  // 5-6.
  kHotkeyEventsLog.info("hotkey {}: {}", text, hotkey_action_label(action));
  analytics::track_usage_event(analytics::hotkey_used(hotkey_usage_name(action)));
  // 7.
  (void)task_runtime().blocking_pool().submit([app, action] { run_hotkey_job(app, action); });
}

void run_hotkey_job(const AppHandle& app, const HotkeyAction& action) {
  if (auto done = run_hotkey_action(app, action); !done) {
    kHotkeyEventsLog.info("hotkey {}: {}", hotkey_action_label(action), done.error().message);
  }
}

}  // namespace brelvano::app
