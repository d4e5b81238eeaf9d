#pragma once

// Global shortcuts in memory for tests: every register and unregister is recorded in order
// ("register control+alt+KeyZ", and "suspend"/"resume" on a change), a test refuses a
// shortcut by its canonical text, and presses and releases go straight to the registered
// handler, on the test's thread, except while suspended.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "brelvano/platform/global_shortcuts.hpp"

namespace brelvano::platform {

class FakeGlobalShortcuts final : public GlobalShortcuts {
 public:
  std::expected<void, std::string> register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) override {
    const std::string text = shortcut_text(shortcut);
    std::lock_guard lock(mutex_);
    calls_.push_back("register " + text);
    if (const auto refused = refusals_.find(text); refused != refusals_.end()) {
      return std::unexpected(refused->second);
    }
    if (handlers_.contains(text)) return std::unexpected("already grabbed");
    handlers_.emplace(text, std::move(handler));
    return {};
  }
  std::expected<void, std::string> unregister_shortcut(const Shortcut& shortcut) override {
    const std::string text = shortcut_text(shortcut);
    std::lock_guard lock(mutex_);
    calls_.push_back("unregister " + text);
    if (handlers_.erase(text) == 0) return std::unexpected("not grabbed");
    return {};
  }

  void set_suspended(bool suspended) override {
    std::lock_guard lock(mutex_);
    if (suspended == suspended_) return;
    suspended_ = suspended;
    calls_.emplace_back(suspended ? "suspend" : "resume");
  }
  bool suspended() const {
    std::lock_guard lock(mutex_);
    return suspended_;
  }

  // Later registrations of `text` fail with `error`; an empty error lifts the refusal.
  void refuse(const std::string& text, std::string error) {
    std::lock_guard lock(mutex_);
    if (error.empty()) refusals_.erase(text);
    else refusals_[text] = std::move(error);
  }
  // False when nothing holds `text` or the keys are suspended.
  bool press(const std::string& text) { return deliver(text, ShortcutState::pressed); }
  bool release(const std::string& text) { return deliver(text, ShortcutState::released); }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  std::vector<std::string> held() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& [text, handler] : handlers_) texts.push_back(text);
    return texts;
  }

 private:
  bool deliver(const std::string& text, ShortcutState state) {
    ShortcutHandler handler;
    {
      std::lock_guard lock(mutex_);
      if (suspended_) return false;
      const auto found = handlers_.find(text);
      if (found == handlers_.end()) return false;
      handler = found->second;
    }
    auto shortcut = parse_shortcut(text);
    if (!shortcut || !handler) return false;
    handler(*shortcut, state);
    return true;
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::string, std::string> refusals_;
  std::map<std::string, ShortcutHandler> handlers_;
  bool suspended_ = false;
};

}  // namespace brelvano::platform
