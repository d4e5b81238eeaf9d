// The main-thread step: whether the remote is shown, and showing, filling, placing or
// hiding it.

#include <cmath>

#include <fmt/format.h>

#include "brelvano/app/task_runtime.hpp"
#include "brelvano/base/main_thread.hpp"
#include "brelvano/platform/main_thread.hpp"
#include "brelvano/platform/remote_panel.hpp"
#include "brelvano/platform/window_highlight.hpp"
#include "runtime/remote/remote_runtime.hpp"
#include "runtime/remote/remote_visibility.hpp"
#include "runtime/tray/tray_menu.hpp"

namespace brelvano::app::remote {
namespace {

constexpr base::LogTarget kPanelLog{"brelvano_platform::remote_panel::imp"};

std::string rect_text(const core::Rect& r) { return fmt::format("({}, {}, {} × {})", r.x, r.y, r.w, r.h); }

// Main thread only, as it touches Studio's window. It joins the window's present facts with the
// two timed holds and the studio_away flag recorded earlier, and leaves the verdict to
// studio_front_state.
StudioFrontState read_studio_front_state(const AppHandle& app, RemoteShared& shared) {
  // On the main thread Studio's window is at hand, so it is asked directly; there is no
  // waiting on a posted question from here.
  GtkWindow* studio = app->window("main");
  const auto facts = studio != nullptr ? platform::studio_window_facts(studio) : std::nullopt;
  // Without a window, or without facts about it, Studio counts as in front and the holds are not
  // consulted.
  if (!facts) return StudioFrontState::Front;
  const auto now = Clock::now();
  const bool front_hold = shared.studio_front_until.pending(now);
  // A pending front hold rules this one out, so at most one of the two is passed on as true.
  const bool minimizing_hold = !front_hold && shared.studio_minimizing_until.pending(now);
  bool front_before = true;
  {
    const std::scoped_lock lock(shared.lock);
    front_before = !shared.state.studio_away;
  }
  return studio_front_state(front_hold, minimizing_hold, facts, front_before);
}

core::Rect first_show_rect(const std::optional<SavedPosition>& saved) {
  const auto screens = platform::remote_screen_frames();
  constexpr float w = platform::kRemoteWidth;
  constexpr float h = platform::kRemoteHeight;
  // A NaN or infinite coordinate is treated like no saved position and falls through to the
  // corner.
  if (saved && std::isfinite(saved->x) && std::isfinite(saved->y)) {
    return platform::clamp_rect_onto_screens({saved->x, saved->y, w, h}, screens);
  }
  if (screens.empty()) return {0, 0, w, h};
  const auto& first = screens.front();
  // The bottom right corner, 24 in from both edges: on a screen at (0, 0) of 1920 × 1080 the
  // panel's right edge lies at 1896 and its bottom edge at 1056.
  const core::Rect corner{first.x + first.w - w - 24.0f, first.y + first.h - h - 24.0f, w, h};
  return platform::clamp_rect_onto_screens(corner, std::span(&first, 1));
}

}  // namespace

void schedule_apply_floating_remote(const AppHandle& app) {
  std::weak_ptr<Shell> weak = app;
  const bool posted = platform::post_to_main([weak] {
    if (auto shell = weak.lock()) apply_floating_remote(shell);
  });
  if (!posted) kRemoteLog.debug("remote: main thread unavailable: {}", "the main loop is not running");
}

void apply_floating_remote(const AppHandle& app) {
  // Elsewhere the whole step is posted instead, so everything below may use the window and the
  // panel directly.
  if (!base::is_main_thread()) {
    schedule_apply_floating_remote(app);
    return;
  }
  auto& shared = remote_shared();
  const StudioFrontState front = read_studio_front_state(app, shared);
  const bool studio_front = front == StudioFrontState::Front;
  if (!studio_front) {
    // exchange returns the old value, so the thread is woken only when tracking goes from off to
    // on, not on each apply while Studio stays away.
    if (!shared.front_tracking.exchange(true)) wake_remote_thread();
  } else {
    shared.front_tracking.store(false);
  }

  RemoteVisibility visibility;
  PublishedView published;
  std::optional<SavedPosition> saved;
  {
    // The decision, the view and the saved position are taken under one hold of the lock, which is
    // released before any panel call.
    const std::scoped_lock lock(shared.lock);
    visibility = decide_remote_visibility(shared.state, studio_front);
    published = shared.state.view;
    saved = shared.state.saved_position;
  }
  const bool shown = remote_is_shown(visibility);

  if (!shown) {
    if (platform::remote_panel_visible()) {
      // Cleared before the panel goes, since a drag left marked would make a later pass over the
      // visible panel skip moving it back onto a screen.
      platform::clear_remote_dragging();
      platform::order_remote_panel_out();
      kRemoteLog.info("floating remote hidden");
    }
  } else if (platform::remote_panel_visible()) {
    (void)platform::build_remote_panel_content(published.view);
    // Menus and tooltips of the remote stay out of captures while the program's windows are.
    if (!platform::remote_capturable()) platform::exclude_helper_windows_from_capture();
    // A panel under the user's pointer is not moved; a later apply after the drop can correct it.
    if (!platform::remote_panel_dragging()) {
      if (const auto frame = platform::remote_panel_frame()) {
        const auto screens = platform::remote_screen_frames();
        const auto clamped = platform::clamp_rect_onto_screens(*frame, screens);
        // Shifts below 1 on both axes are ignored: a frame at x 100 clamped to 100.4 stays, one
        // clamped to 101 moves. This keeps rounding differences from moving the panel and logging
        // on each pass.
        if (std::fabs(clamped.x - frame->x) >= 1.0f || std::fabs(clamped.y - frame->y) >= 1.0f) {
          kPanelLog.info("floating remote moved back onto a screen: {}", rect_text(clamped));
          platform::set_remote_panel_frame(clamped);
        }
      }
    }
  } else {
    const core::Rect rect = first_show_rect(saved);
    (void)platform::create_remote_panel();
    (void)platform::build_remote_panel_content(published.view);
    // Filled and placed before it is ordered front, so the panel does not appear empty or in
    // another spot first.
    platform::set_remote_panel_frame(rect);
    platform::order_remote_panel_front();
    kRemoteLog.info("floating remote shown at {} (Studio {})", rect_text(rect), studio_front_state_name(front));
  }

  // Only a change of the shown state refreshes the tray menu, and the refresh runs on the blocking
  // pool rather than in this main-thread step.
  if (remote_panel_shown.exchange(shown) != shown) {
    std::weak_ptr<Shell> weak = app;
    (void)task_runtime().blocking_pool().submit([weak] {
      if (auto shell = weak.lock()) refresh_tray_menu(shell);
    });
  }
}

}  // namespace brelvano::app::remote
