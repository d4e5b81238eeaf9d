/*
 * Keeps one replaceable step and runs it for the combo commands. The slot has its own short lock;
 * the rebuild lock is separate, and callers take it themselves before asking for a change.
 */
#include "runtime/combos/combo_hotkeys.hpp"

#include <memory>
#include <utility>

namespace brelvano::app {
namespace {

struct InstalledStep {
  std::mutex lock;
  std::shared_ptr<const ReregisterComboHotkeys> step;
};

InstalledStep& installed() {
  static auto* slot = new InstalledStep();  // never destroyed: workers may run at exit
  return *slot;
}

}  // namespace

std::mutex& hotkey_rebuild_lock() {
  static auto* lock = new std::mutex();
  return *lock;
}

void install_reregister_combo_hotkeys(ReregisterComboHotkeys step) {
  // An empty function is stored as null, which later calls treat as nothing installed.
  auto shared = step ? std::make_shared<const ReregisterComboHotkeys>(std::move(step)) : nullptr;
  const std::lock_guard lock(installed().lock);
  installed().step = std::move(shared);
}

std::expected<void, CommandError> reregister_combo_hotkeys(const AppHandle& app, const std::string& combo_id,
                                                           const std::optional<std::string>& accelerator) {
  std::shared_ptr<const ReregisterComboHotkeys> step;
  {
    // The copied pointer keeps the step alive if another is installed meanwhile, and lets it run
    // without the slot's lock.
    const std::lock_guard lock(installed().lock);
    step = installed().step;
  }
  if (!step) return {};
  return (*step)(app, combo_id, accelerator);
}

}  // namespace brelvano::app
