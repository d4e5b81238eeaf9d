/*
 * Brings the desktop's key grabs in line with the settings and the saved combos. A rebuild
 * collects the wanted bindings, drops empty, unreadable and duplicate ones, and compares the rest
 * with the runtime's map: keys no longer wanted are released, new ones grabbed, and the map is
 * replaced. Problems from both stages end up in one message. The runtime lock is held only to copy
 * or swap the map, not while the main thread works on a grab. The rebuild lock keeps two rebuilds
 * from starting out from the same old map.
 */
#include "runtime/hotkeys/hotkey_registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "brelvano/app/combos_store.hpp"
#include "brelvano/app/emitters.hpp"
#include "brelvano/app/logging.hpp"
#include "brelvano/app/plugins.hpp"
#include "brelvano/base/main_thread.hpp"
#include "brelvano/core/text.hpp"
#include "brelvano/platform/main_thread.hpp"
#include "runtime/combos/combo_hotkeys.hpp"
#include "runtime/hotkeys/accelerator.hpp"
#include "runtime/hotkeys/hotkey_action.hpp"
#include "runtime/hotkeys/hotkey_events.hpp"

namespace brelvano::app {
namespace {

constexpr LogTarget kHotkeyRegistryLog{kHotkeysLogTarget};

// The wait has no deadline of its own in spirit: a registration the main thread never takes
// up leaves the program without that shortcut, never with a half-made map.
constexpr auto kMainThreadAnswer = std::chrono::minutes(1);

// The system part of one registration on the main thread. Before a main loop is recorded
// (tests without one) it runs on the caller, as every main-thread check lets it.
template <typename Job>
std::expected<void, std::string> on_main_thread(Job job) {
  if (!base::main_thread_recorded()) return job();
  auto answer = platform::run_on_main(std::move(job), kMainThreadAnswer);
  // Failing here means that no result came back from the main thread, which is a different failure
  // from the job's own.
  if (!answer) {
    return std::unexpected(std::string(answer.error() == platform::MainThreadError::timed_out
                                           ? "the main thread did not answer"
                                           : "the main thread is not running"));
  }
  // The inner result: the job's success or its own error text.
  return *answer;
}

platform::ShortcutHandler press_handler(const AppHandle& app) {
  // Held weakly so that a registered shortcut does not keep the app alive; a press that arrives
  // after the app is gone is ignored.
  std::weak_ptr<Shell> weak = app;
  return [weak](const platform::Shortcut& shortcut, platform::ShortcutState state) {
    if (auto locked = weak.lock()) on_hotkey_event(locked, shortcut, state);
  };
}

}  // namespace

std::vector<HotkeyBinding> wanted_hotkey_bindings(const core::Hotkeys& hotkeys,
                                                  const std::vector<core::SessionTemplate>& combos) {
  using Kind = HotkeyAction::Kind;
  const auto plain = [](Kind kind) { return HotkeyAction{kind, 0, {}}; };
  // The order settles clashes: accept_hotkey_bindings keeps the first user of a key, so a built-in
  // action wins over a combo that asks for the same one.
  std::vector<HotkeyBinding> wanted = {
      {hotkeys.undo, plain(Kind::undo)},
      {hotkeys.clearInk, plain(Kind::clear_ink)},
      {hotkeys.pause, plain(Kind::pause)},
      {hotkeys.nextLayout, plain(Kind::next_layout)},
      {hotkeys.openPicker, plain(Kind::open_picker)},
      {hotkeys.focusActive, plain(Kind::focus_active_window)},
      {hotkeys.toggleRemote, plain(Kind::toggle_remote)},
  };
  for (std::size_t i = 0; i < hotkeys.focusSource.size(); ++i) {
    // Empty entries are kept so that the position still names the source; when they are dropped
    // later, the indices of the others do not shift.
    wanted.push_back({hotkeys.focusSource[i], {Kind::focus_source, static_cast<std::uint32_t>(i), {}}});
  }
  for (const auto& combo : combos) {
    if (combo.hotkey) wanted.push_back({*combo.hotkey, {Kind::start_combo, 0, combo.id}});
  }
  return wanted;
}

AcceptedHotkeys accept_hotkey_bindings(const std::vector<HotkeyBinding>& wanted) {
  AcceptedHotkeys accepted;
  for (const auto& binding : wanted) {
    if (core::trim_white_space(binding.accelerator).empty()) continue;
    auto parsed = parse_accelerator(binding.accelerator);
    if (!parsed) {
      accepted.problems.push_back(parsed.error().message);
      continue;
    }
    // Compared by canonical text, so two spellings of the same keys clash, while the message shows
    // the later one as stored. If undo and pause share a key, undo keeps it and the problem ends
    // in "(Undo and Pause)". A third user of the key adds a second problem, again naming Undo as
    // the earlier one.
    const auto earlier = std::find_if(accepted.bindings.begin(), accepted.bindings.end(),
                                      [&](const HotkeyBinding& b) { return b.accelerator == parsed->canonical; });
    if (earlier != accepted.bindings.end()) {
      accepted.problems.push_back(fmt::format("{} is used twice ({} and {})", binding.accelerator,
                                              hotkey_action_label(earlier->action),
                                              hotkey_action_label(binding.action)));
      continue;
    }
    accepted.bindings.push_back({parsed->canonical, binding.action});
  }
  return accepted;
}

std::vector<std::string> register_hotkeys(const AppHandle& app, const std::vector<HotkeyBinding>& bindings) {
  std::vector<std::string> problems;
  const auto state = app ? app->try_state<AppState>() : nullptr;
  if (!state) return problems;
  // 1.
  std::map<std::string, HotkeyAction> registered;
  {
    const std::lock_guard lock(state->runtime.lock);
    // Works on a copy, so the lock is free while the steps below wait for the main thread.
    registered = state->runtime.value.hotkeys;
  }
  // 2.
  GlobalShortcutsPlugin* plugin = app->plugin<GlobalShortcutsPlugin>();
  const auto unavailable = std::string(error_text(StartupErrorKind::shortcuts_unavailable));
  std::map<std::string, HotkeyAction> next;
  const auto wanted = [&](const std::string& text) {
    return std::any_of(bindings.begin(), bindings.end(), [&](const HotkeyBinding& b) { return b.accelerator == text; });
  };
  // 3.
  for (const auto& [text, action] : registered) {
    if (wanted(text)) continue;
    auto shortcut = platform::parse_shortcut(text);
    if (!shortcut) {
      kHotkeyRegistryLog.warn("hotkey {}: unregister: {}", text, shortcut.error());
      continue;
    }
    auto released = on_main_thread([plugin, shortcut = *shortcut, &unavailable]() -> std::expected<void, std::string> {
      if (plugin == nullptr) return std::unexpected(unavailable);
      auto done = plugin->unregister_shortcut(shortcut);
      if (!done) return std::unexpected(done.error().message());
      return {};
    });
    // A failed release is only logged and is not among the returned problems. The key is left out
    // of the new map all the same, so a press of it finds no action.
    if (!released) kHotkeyRegistryLog.warn("hotkey {}: unregister: {}", text, released.error());
  }
  // 4.
  for (const auto& binding : bindings) {
    // A key that is already held is not grabbed again, even when its action changed: the press
    // handler looks the action up at each press, so a new map entry is enough.
    if (registered.contains(binding.accelerator)) {
      next[binding.accelerator] = binding.action;
      continue;
    }
    auto shortcut = platform::parse_shortcut(binding.accelerator);
    if (!shortcut) {
      problems.push_back(fmt::format("{} could not be registered ({})", binding.accelerator, shortcut.error()));
      continue;
    }
    auto handler = press_handler(app);
    auto grabbed = on_main_thread(
        [plugin, shortcut = *shortcut, handler = std::move(handler), &unavailable]() -> std::expected<void, std::string> {
          if (plugin == nullptr) return std::unexpected(unavailable);
          auto done = plugin->register_shortcut(shortcut, handler);
          if (!done) return std::unexpected(done.error().message());
          return {};
        });
    // A refused key stays out of the new map, so the next call sees it as new and tries it again.
    if (!grabbed) {
      problems.push_back(fmt::format("{} could not be registered ({})", binding.accelerator, grabbed.error()));
      continue;
    }
    next[binding.accelerator] = binding.action;
  }
  // 5-6.
  kHotkeyRegistryLog.info("hotkeys: {} registered", next.size());
  {
    const std::lock_guard lock(state->runtime.lock);
    // Until this swap the press handler reads the old map, so a newly grabbed key has no action
    // before it.
    state->runtime.value.hotkeys = std::move(next);
  }
  return problems;
}

std::expected<void, CommandError> rebuild_hotkeys(const AppHandle& app) {
  // 1.
  const auto state = app ? app->try_state<AppState>() : nullptr;
  if (!state) return {};
  // Declared outside the block so that the log line and the toast come after the rebuild lock is
  // released.
  std::vector<std::string> problems;
  {
    // 2.
    const std::lock_guard rebuild(hotkey_rebuild_lock());
    // 3.
    core::Hotkeys hotkeys;
    {
      const std::shared_lock lock(state->settings->lock);
      // Copied under a shared lock, so the settings are not held while combos are listed and keys
      // are grabbed.
      hotkeys = state->settings->value.hotkeys;
    }
    // 4-6.
    auto accepted = accept_hotkey_bindings(wanted_hotkey_bindings(hotkeys, list_saved_combos(state->storage)));
    problems = std::move(accepted.problems);
    // 7.
    auto refused = register_hotkeys(app, accepted.bindings);
    // Refused grabs follow the problems found while parsing, so the message lists the two stages
    // in turn.
    problems.insert(problems.end(), refused.begin(), refused.end());
  }
  // 8-9.
  if (problems.empty()) return {};
  std::string message = "Some hotkeys are unavailable: ";
  for (std::size_t i = 0; i < problems.size(); ++i) {
    if (i > 0) message += "; ";
    message += problems[i];
  }
  kHotkeyRegistryLog.warn("{}", message);
  (void)emit_toast(app->events(), Toast{ToastLevel::Warn, message});
  // The error undoes nothing: the bindings that passed are registered and in the map by now.
  return std::unexpected(CommandError::invalid_argument(message));
}

void install_desktop_shortcuts(const AppHandle& app) {
  // GDK's display is the main thread's; the set-up's rebuild comes first and runs there.
  if (!base::is_main_thread()) return;
  auto* plugin = app ? app->plugin<GlobalShortcutsPlugin>() : nullptr;
  // A backend that is already there is kept, so a repeated call changes nothing.
  if (plugin == nullptr || plugin->has_backend()) return;
  auto grabs = platform::make_x11_global_shortcuts();
  if (!grabs) {
    kHotkeyRegistryLog.warn("hotkeys: {}", grabs.error());
    return;
  }
  plugin->set_backend(std::move(*grabs));
}

}  // namespace brelvano::app
