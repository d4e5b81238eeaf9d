#pragma once

// The pieces every Presenter opening shares: the opening state a window shares
// with its close handler, the process-wide count of openings in progress, the
// guard that destroys a half-opened window, the wait for an older Presenter
// window to go, and the hook the close of an open Presenter runs.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "brelvano/app/shell.hpp"
#include "canvas_error.hpp"

namespace brelvano::app {

inline constexpr const char* kPresenterLabel = "canvas";

// Shared by one opening and its window's close handler; both move it only by
// compare-exchange from Opening, so exactly one of "opened" and "closed while opening" wins.
enum class PresenterOpenState : std::uint8_t { Opening = 0, ClosedWhileOpening = 1, Open = 2 };
using SharedOpenState = std::shared_ptr<std::atomic<std::uint8_t>>;
SharedOpenState make_open_state();
// From Opening to `to`; false when the state was no longer Opening.
bool settle_open_state(const SharedOpenState& state, PresenterOpenState to);

// Presenter openings in progress (standby ones are not counted). While it is not zero the
// program counts as presenting for capture exclusion.
std::uint32_t presenter_opening_count();

// Runs the session publish's capture-exclusion step, when one is installed.
void refresh_capture_exclusion(const AppHandle& app);

// One counted opening: arming raises the count and refreshes capture exclusion; releasing
// an armed guard lowers it and refreshes again, on every way out of the opening.
class PresenterCountGuard {
 public:
  PresenterCountGuard() = default;
  static PresenterCountGuard arm(AppHandle app);
  PresenterCountGuard(PresenterCountGuard&& other) noexcept;
  PresenterCountGuard& operator=(PresenterCountGuard&& other) noexcept;
  PresenterCountGuard(const PresenterCountGuard&) = delete;
  PresenterCountGuard& operator=(const PresenterCountGuard&) = delete;
  ~PresenterCountGuard() { release(); }
  bool armed() const { return armed_; }
  void release();

 private:
  AppHandle app_;  // none in tests without a shell: the count still moves
  bool armed_ = false;
};

// What the close of an open Presenter does (the session's close handling). Empty until the
// session part installs it; run on the command pool.
using PresenterCloseTask = std::function<void(const AppHandle&)>;
void set_presenter_close_task(PresenterCloseTask task);

// The close handler's rule: a window still opening is only marked, so that its opening
// fails; an open one (or one already marked) starts the close task. The close itself is
// always prevented.
void on_presenter_close_requested(const AppHandle& app, const SharedOpenState& state);

// Holds a freshly built Presenter window until its opening succeeds; released while still
// holding it, it destroys the window on the main thread.
class PresenterWindowGuard {
 public:
  PresenterWindowGuard() = default;
  PresenterWindowGuard(AppHandle app, GtkWindow* window) : app_(std::move(app)), window_(window) {}
  PresenterWindowGuard(PresenterWindowGuard&& other) noexcept;
  PresenterWindowGuard& operator=(PresenterWindowGuard&& other) noexcept;
  ~PresenterWindowGuard();
  GtkWindow* window() const { return window_; }
  GtkWindow* disarm() { return std::exchange(window_, nullptr); }

 private:
  AppHandle app_;
  GtkWindow* window_ = nullptr;
};

// Destroys a Presenter window on the main thread (posted; never waits). Its label goes
// with it.
void destroy_presenter_later(const AppHandle& app, GtkWindow* window);

// An earlier Presenter window may still be going: asks it to go, then polls every 10 ms
// for up to `timeout`. Fails with old_presenter_closing, or blocking_wait when the wait
// could not run.
std::expected<void, CanvasError> wait_for_old_presenter(const AppHandle& app,
                                                        std::chrono::milliseconds timeout = std::chrono::seconds(2));

// Main thread: registers `window` as "canvas" until it is destroyed.
void register_presenter_window(const AppHandle& app, GtkWindow* window);

// Main thread: resizes the inside of "canvas" to width × height device pixels (standby
// adoption, a change of output size while live). False without a Presenter window.
bool resize_presenter_window(const AppHandle& app, std::uint32_t width, std::uint32_t height);

}  // namespace brelvano::app
