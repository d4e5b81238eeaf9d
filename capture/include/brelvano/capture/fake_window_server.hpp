#pragma once

// A window server that tests script: the on-screen list, the windows that
// still exist off screen, every known window for the sibling sets and the
// frontmost process are plain values set under one lock; each question is
// counted.

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "brelvano/capture/window_server.hpp"

namespace brelvano::capture {

class FakeWindowServer final : public WindowServer {
 public:
  OnscreenList list_onscreen_windows() override {
    ++listings;
    std::lock_guard lock(mutex_);
    return onscreen_;
  }
  bool window_exists(WindowId window) override {
    ++existence_checks;
    std::lock_guard lock(mutex_);
    if (offscreen_.contains(window)) return true;
    for (const auto& w : onscreen_) {
      if (w.number == window) return true;
    }
    return false;
  }
  SiblingSets sibling_window_sets(std::span<const OnscreenWindow> onscreen, std::uint32_t owner_pid,
                                  WindowId window) override {
    std::lock_guard lock(mutex_);
    return capture::sibling_window_sets(onscreen, owners_, owner_pid, window);
  }
  std::optional<std::uint32_t> frontmost_pid() override {
    std::lock_guard lock(mutex_);
    return frontmost_;
  }

  void set_onscreen(OnscreenList list) {
    std::lock_guard lock(mutex_);
    onscreen_ = std::move(list);
  }
  // Windows that exist without being on screen (minimised, another desktop).
  void set_offscreen(std::set<WindowId> windows) {
    std::lock_guard lock(mutex_);
    offscreen_ = std::move(windows);
  }
  // Every window the server knows, for the sibling sets.
  void set_owners(std::vector<WindowOwner> owners) {
    std::lock_guard lock(mutex_);
    owners_ = std::move(owners);
  }
  void set_frontmost(std::optional<std::uint32_t> pid) {
    std::lock_guard lock(mutex_);
    frontmost_ = pid;
  }

  std::atomic<int> listings{0};
  std::atomic<int> existence_checks{0};

 private:
  std::mutex mutex_;
  OnscreenList onscreen_;
  std::set<WindowId> offscreen_;
  std::vector<WindowOwner> owners_;
  std::optional<std::uint32_t> frontmost_;
};

}  // namespace brelvano::capture
