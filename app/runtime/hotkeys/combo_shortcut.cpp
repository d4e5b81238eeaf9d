/*
 * Changes one combo's shortcut by building the complete list of wanted bindings and registering
 * that list as a whole. The new text is parsed and checked for conflicts first, so those failures
 * leave the live registrations untouched. A copy of the earlier bindings is kept for the case that
 * registering reports problems.
 */
#include "runtime/hotkeys/combo_shortcut.hpp"

#include <fmt/format.h>

#include <map>
#include <vector>

#include "brelvano/app/app_state.hpp"
#include "brelvano/core/text.hpp"
#include "runtime/hotkeys/accelerator.hpp"
#include "runtime/hotkeys/hotkey_action.hpp"
#include "runtime/hotkeys/hotkey_registry.hpp"

namespace brelvano::app {

std::expected<void, CommandError> reregister_combo_hotkeys_in_registry(const AppHandle& app,
                                                                      const std::string& combo_id,
                                                                      const std::optional<std::string>& accelerator) {
  // 1.
  std::optional<ParsedAccelerator> parsed;
  // A blank text counts as no shortcut, so the combo's binding is removed and none is added.
  if (accelerator && !core::trim_white_space(*accelerator).empty()) {
    auto read = parse_accelerator(*accelerator);
    if (!read) return std::unexpected(std::move(read.error()));
    parsed = std::move(*read);
  }
  const auto state = app ? app->try_state<AppState>() : nullptr;
  // Without a state there is nothing to register, which counts as success; a malformed accelerator
  // has already been reported by then.
  if (!state) return {};
  // 2.
  std::vector<HotkeyBinding> previous;
  std::vector<HotkeyBinding> wanted;
  {
    // Held only while copying, and released before `register_hotkeys` is called.
    const std::lock_guard lock(state->runtime.lock);
    for (const auto& [text, action] : state->runtime.value.hotkeys) {
      previous.push_back({text, action});
      // The combo's own binding is left out, so giving it the key it already has is no conflict.
      if (action.kind == HotkeyAction::Kind::start_combo && action.combo_id == combo_id) continue;
      wanted.push_back({text, action});
    }
  }
  // 3.
  if (parsed) {
    for (const auto& binding : wanted) {
      if (binding.accelerator == parsed->canonical) {
        return std::unexpected(CommandError::invalid_argument(
            fmt::format("hotkey {} is already used ({})", parsed->canonical, hotkey_action_label(binding.action))));
      }
    }
    wanted.push_back({parsed->canonical, HotkeyAction{HotkeyAction::Kind::start_combo, 0, combo_id}});
  }
  // 4.
  const auto problems = register_hotkeys(app, wanted);
  if (problems.empty()) return {};
  // 5. The old key was let go before the new one was refused; taking it back keeps the combo
  // reachable by the key that combos.json still names.
  (void)register_hotkeys(app, previous);
  std::string message;
  for (std::size_t i = 0; i < problems.size(); ++i) {
    if (i > 0) message += "; ";
    message += problems[i];
  }
  return std::unexpected(CommandError::invalid_argument(std::move(message)));
}

}  // namespace brelvano::app
