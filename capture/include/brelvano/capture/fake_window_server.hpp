#pragma once

// A window server that tests script: the on-screen list, the windows that
// still exist off screen, every known window for the sibling sets, the
// frontmost process, the descriptions and the readings of a window's frame,
// the answers to requests and the active window are plain values set under
// one lock; each question and each request is counted.
//
// Left alone it behaves like an obedient window manager: a move-resize
// request moves the described window to the frame asked, and an activation
// makes the window active and puts it on top of the stacking order.

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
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

  std::vector<WindowDescription> describe_windows(std::span<const WindowId> numbers) override {
    ++descriptions;
    std::lock_guard lock(mutex_);
    std::vector<WindowDescription> out;
    for (WindowId n : numbers) {
      const auto found = described_.find(n);
      if (found == described_.end()) continue;
      if (auto& readings = readings_[n]; !readings.empty()) {
        found->second.bounds = readings.front();
        if (readings.size() > 1) readings.pop_front();
      }
      out.push_back(found->second);
    }
    return out;
  }
  WindowRequestResult move_resize_window(WindowId window, const WindowFrame& frame) override {
    std::lock_guard lock(mutex_);
    move_resizes.push_back({window, frame});
    if (move_resize_result_) return *move_resize_result_;
    const auto found = described_.find(window);
    if (found == described_.end()) return std::unexpected(CaptureError::window_not_found(window));
    if (readings_[window].empty()) found->second.bounds = frame;
    return {};
  }
  WindowRequestResult activate_window(WindowId window) override {
    std::lock_guard lock(mutex_);
    activations.push_back(window);
    if (activate_result_) return *activate_result_;
    if (!described_.contains(window)) return std::unexpected(CaptureError::window_not_found(window));
    if (activation_obeyed_) {
      active_ = window;
      described_[window].minimized = false;
      std::erase(stacking_, window);
      stacking_.push_back(window);
    }
    return {};
  }
  std::optional<WindowId> active_window() override {
    ++active_window_reads;
    std::lock_guard lock(mutex_);
    if (!active_readings_.empty()) {
      const auto reading = active_readings_.front();
      if (active_readings_.size() > 1) active_readings_.pop_front();
      return reading;
    }
    return active_;
  }
  std::vector<WindowId> stacking_order() override {
    std::lock_guard lock(mutex_);
    return stacking_;
  }

  // The window as describe_windows gives it; replaces an earlier description.
  void describe(WindowDescription description) {
    std::lock_guard lock(mutex_);
    const WindowId n = description.number;
    described_[n] = std::move(description);
    if (std::find(stacking_.begin(), stacking_.end(), n) == stacking_.end()) stacking_.push_back(n);
  }
  // The window closes: it is no longer described nor stacked.
  void forget(WindowId window) {
    std::lock_guard lock(mutex_);
    described_.erase(window);
    readings_.erase(window);
    std::erase(stacking_, window);
  }
  // The frames successive descriptions of the window show, one per call; the last
  // one stays. While readings are scripted, requests do not move the window.
  void script_frames(WindowId window, std::vector<WindowFrame> frames) {
    std::lock_guard lock(mutex_);
    readings_[window].assign(frames.begin(), frames.end());
  }
  // What every move-resize request answers from now on (none: the obedient manager).
  void set_move_resize_result(std::optional<WindowRequestResult> result) {
    std::lock_guard lock(mutex_);
    move_resize_result_ = std::move(result);
  }
  void set_activate_result(std::optional<WindowRequestResult> result) {
    std::lock_guard lock(mutex_);
    activate_result_ = std::move(result);
  }
  // False: a manager that takes activation requests and does nothing with them.
  void set_activation_obeyed(bool obeyed) {
    std::lock_guard lock(mutex_);
    activation_obeyed_ = obeyed;
  }
  void set_active(std::optional<WindowId> window) {
    std::lock_guard lock(mutex_);
    active_ = window;
  }
  // The answers of successive active_window calls, one per call; the last one stays.
  void script_active(std::vector<std::optional<WindowId>> readings) {
    std::lock_guard lock(mutex_);
    active_readings_.assign(readings.begin(), readings.end());
  }

  struct MoveResize {
    WindowId window = 0;
    WindowFrame frame;
    friend bool operator==(const MoveResize&, const MoveResize&) = default;
  };
  // The requests made, in order (read them once the calls have returned).
  std::vector<MoveResize> move_resizes;
  std::vector<WindowId> activations;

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
  std::atomic<int> descriptions{0};
  std::atomic<int> active_window_reads{0};

 private:
  std::mutex mutex_;
  OnscreenList onscreen_;
  std::set<WindowId> offscreen_;
  std::vector<WindowOwner> owners_;
  std::optional<std::uint32_t> frontmost_;
  std::map<WindowId, WindowDescription> described_;
  std::map<WindowId, std::deque<WindowFrame>> readings_;
  std::optional<WindowRequestResult> move_resize_result_;
  std::optional<WindowRequestResult> activate_result_;
  bool activation_obeyed_ = true;
  std::optional<WindowId> active_;
  std::deque<std::optional<WindowId>> active_readings_;
  std::vector<WindowId> stacking_;
};

}  // namespace brelvano::capture
