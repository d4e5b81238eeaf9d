/*
 * Coordinates the opening of a Presenter window with its closing. An opening raises a process-wide
 * count, waits for the previous window to leave the shell, and settles an atomic state that the
 * window's close handler also tries to settle; whichever comes first decides the outcome. Windows
 * are destroyed in main-thread jobs, while the polling wait and the close task go to the task
 * runtime. The guards can be moved but not copied, so a count or a window has one owner at a time.
 */
#include "runtime/canvas/presenter_opening.hpp"

#include <gtk/gtk.h>

#include <mutex>
#include <thread>

#include "brelvano/app/logging.hpp"
#include "brelvano/platform/main_thread.hpp"
#include "brelvano/app/studio_setup.hpp"
#include "brelvano/app/task_runtime.hpp"
#include "brelvano/platform/presenter_window.hpp"

namespace brelvano::app {
namespace {

std::atomic<std::uint32_t> g_opening_count{0};

std::mutex& close_task_mutex() {
  static std::mutex m;
  return m;
}
PresenterCloseTask& close_task_slot() {
  static PresenterCloseTask task;
  return task;
}

struct Registration {
  // Weak, so that the destroy handler on a window does not keep the shell alive.
  std::weak_ptr<Shell> shell;
};

// Clears the label only while it still names this widget, so a late destroy of an old window can't
// unregister its successor.
void unregister_on_destroy(GtkWidget* widget, gpointer data) {
  auto* registration = static_cast<Registration*>(data);
  if (auto shell = registration->shell.lock()) {
    if (shell->window(kPresenterLabel) == GTK_WINDOW(widget)) shell->set_window(kPresenterLabel, nullptr);
  }
}

// GLib calls this when the handler's closure is finalized, which ends the life of the Registration
// made in register_presenter_window.
void free_registration(gpointer data, GClosure*) { delete static_cast<Registration*>(data); }

}  // namespace

SharedOpenState make_open_state() {
  return std::make_shared<std::atomic<std::uint8_t>>(static_cast<std::uint8_t>(PresenterOpenState::Opening));
}

// When an Opening state gets two racing calls, say to Open and to ClosedWhileOpening, one exchange
// succeeds; the other finds a different value and returns false.
bool settle_open_state(const SharedOpenState& state, PresenterOpenState to) {
  auto expected = static_cast<std::uint8_t>(PresenterOpenState::Opening);
  return state->compare_exchange_strong(expected, static_cast<std::uint8_t>(to));
}

std::uint32_t presenter_opening_count() { return g_opening_count.load(); }

void refresh_capture_exclusion(const AppHandle& app) {
  if (!app) return;
  auto services = studio_services(app);
  if (services && services->session_steps.refresh_capture_exclusion) {
    services->session_steps.refresh_capture_exclusion();
  }
}

PresenterCountGuard PresenterCountGuard::arm(AppHandle app) {
  PresenterCountGuard guard;
  // Raised before the refresh, so a step that reads the count already sees this opening.
  g_opening_count.fetch_add(1);
  refresh_capture_exclusion(app);
  guard.app_ = std::move(app);
  guard.armed_ = true;
  return guard;
}

PresenterCountGuard::PresenterCountGuard(PresenterCountGuard&& other) noexcept
    : app_(std::move(other.app_)), armed_(std::exchange(other.armed_, false)) {
  other.app_.reset();
}

PresenterCountGuard& PresenterCountGuard::operator=(PresenterCountGuard&& other) noexcept {
  if (this != &other) {
    // Gives back the count held so far before taking over the other guard's; otherwise it would
    // stay raised.
    release();
    app_ = std::move(other.app_);
    other.app_.reset();
    armed_ = std::exchange(other.armed_, false);
  }
  return *this;
}

void PresenterCountGuard::release() {
  if (!armed_) return;
  // Disarmed first, so a second release, such as the destructor after an explicit one, does not
  // lower the count again.
  armed_ = false;
  auto app = std::move(app_);
  app_.reset();
  g_opening_count.fetch_sub(1);
  refresh_capture_exclusion(app);
}

void set_presenter_close_task(PresenterCloseTask task) {
  const std::lock_guard lock(close_task_mutex());
  close_task_slot() = std::move(task);
}

void on_presenter_close_requested(const AppHandle& app, const SharedOpenState& state) {
  if (settle_open_state(state, PresenterOpenState::ClosedWhileOpening)) return;
  PresenterCloseTask task;
  {
    const std::lock_guard lock(close_task_mutex());
    // Copied out so the task runs without the mutex and a slow close does not block
    // set_presenter_close_task.
    task = close_task_slot();
  }
  if (!task || !app) return;
  (void)task_runtime().spawn([task = std::move(task), app] { task(app); });
}

PresenterWindowGuard::PresenterWindowGuard(PresenterWindowGuard&& other) noexcept
    : app_(std::move(other.app_)), window_(std::exchange(other.window_, nullptr)) {}

PresenterWindowGuard& PresenterWindowGuard::operator=(PresenterWindowGuard&& other) noexcept {
  if (this != &other) {
    if (window_ != nullptr) destroy_presenter_later(app_, window_);
    app_ = std::move(other.app_);
    window_ = std::exchange(other.window_, nullptr);
  }
  return *this;
}

PresenterWindowGuard::~PresenterWindowGuard() {
  if (window_ != nullptr) destroy_presenter_later(app_, std::exchange(window_, nullptr));
}

void destroy_presenter_later(const AppHandle& app, GtkWindow* window) {
  if (window == nullptr) return;
  (void)app;
  // The window may already be gone when the job runs (closed by a teardown): check by
  // identity against the live toplevels first.
  (void)platform::post_to_main([window] {
    GList* toplevels = gtk_window_list_toplevels();
    const bool alive = g_list_find(toplevels, window) != nullptr;
    g_list_free(toplevels);
    if (alive) platform::destroy_presenter_window(window);
  });
}

void register_presenter_window(const AppHandle& app, GtkWindow* window) {
  app->set_window(kPresenterLabel, window);
  g_signal_connect_data(window, "destroy", G_CALLBACK(unregister_on_destroy), new Registration{app},
                        &free_registration, GConnectFlags{});
}

// Asks once for the old window's destruction, then polls the label until unregister_on_destroy
// clears it.
std::expected<void, CanvasError> wait_for_old_presenter(const AppHandle& app, std::chrono::milliseconds timeout) {
  const auto present = [app] {
    auto found = platform::run_on_main([app] { return app->window(kPresenterLabel) != nullptr; }, std::chrono::seconds(1));
    // No answer from the main thread within a second counts as still present, so a busy main loop
    // is not mistaken for a closed window.
    return found.value_or(true);
  };
  auto existed = platform::run_on_main(
      [app] {
        GtkWindow* old = app->window(kPresenterLabel);
        if (old != nullptr) platform::destroy_presenter_window(old);
        return old != nullptr;
      },
      std::chrono::seconds(2));
  // Only a definite "there was no window" skips the poll. A request that timed out proves nothing,
  // so it falls through as well.
  if (existed && !*existed) return {};
  // The outer limit is five seconds longer than the poll's own, 7 s for the default 2 s, which
  // leaves room for a last check that itself waits up to 1 s.
  auto gone = task_runtime().run_blocking(
      [present, timeout] {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
          if (!present()) return true;
          if (std::chrono::steady_clock::now() >= deadline) return false;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      },
      timeout + std::chrono::seconds(5));
  if (!gone) return std::unexpected(CanvasError(CanvasErrorKind::blocking_wait));
  if (!*gone) return std::unexpected(CanvasError(CanvasErrorKind::old_presenter_closing));
  return {};
}

bool resize_presenter_window(const AppHandle& app, std::uint32_t width, std::uint32_t height) {
  GtkWindow* window = app ? app->window(kPresenterLabel) : nullptr;
  if (window == nullptr) return false;
  platform::resize_presenter(window, width, height);
  return true;
}

}  // namespace brelvano::app
