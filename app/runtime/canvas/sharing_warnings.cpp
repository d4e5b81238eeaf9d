/*
 * Turns what is known about the Presenter window into at most one warning per change of situation.
 * The periodic check gathers the facts, a pure rule picks the situation, and the result is swapped
 * into one process-wide atomic; text is built only when the swap shows a new problem. An ok result
 * is stored as well, so a problem that goes away and returns is reported again.
 */
#include "runtime/canvas/sharing_warnings.hpp"

#include <fmt/format.h>

#include "runtime/canvas/log.hpp"
#include "brelvano/app/studio_setup.hpp"
#include "brelvano/platform/presenter_window.hpp"
#include "runtime/canvas/presenter_opening.hpp"

namespace brelvano::app {
namespace {

constexpr const char* kSharedWindowTitle = "Brelvano Presenter";

// Replaced with a single exchange, so when two callers bring the same new situation only one of
// them gets the text.
std::atomic<std::uint8_t> g_sharing_warning{static_cast<std::uint8_t>(SharingWarning::ok)};

}  // namespace

SharingWarning decide_sharing_warning(const PresenterWindowFacts& facts, std::uint32_t canvas_width,
                                      std::uint32_t canvas_height) {
  if (facts.app_hidden) return SharingWarning::hidden;
  if (facts.minimized) return SharingWarning::minimized;
  // One short side is enough: 1920×1000 against a 1920×1080 canvas is too small, while an exact
  // match is ok.
  if (facts.inner_size && (facts.inner_size->first < canvas_width || facts.inner_size->second < canvas_height)) {
    return SharingWarning::tooSmall;
  }
  return SharingWarning::ok;
}

std::string sharing_warning_text(SharingWarning situation, const PresenterWindowFacts& facts,
                                 std::uint32_t canvas_width, std::uint32_t canvas_height) {
  switch (situation) {
    case SharingWarning::hidden:
      return fmt::format(
          "Brelvano is hidden, so your meeting app can't capture the {} window. Click Brelvano in the Dock to "
          "show it again; it can stay behind other windows.",
          kSharedWindowTitle);
    case SharingWarning::minimized:
      return fmt::format(
          "The {} window is minimized, so your meeting app can't capture it. Restore it to keep sharing.",
          kSharedWindowTitle);
    case SharingWarning::tooSmall: {
      // A caller may ask for this text without a known size; the message then shows 0×0 instead of
      // failing on an empty optional.
      const auto [w, h] = facts.inner_size.value_or(std::pair<std::uint32_t, std::uint32_t>{0, 0});
      return fmt::format(
          "The {} window is smaller than the output ({}\u00d7{} < {}\u00d7{}). Viewers see a lower-resolution "
          "canvas; enlarge the window or move it to a second display.",
          kSharedWindowTitle, w, h, canvas_width, canvas_height);
    }
    case SharingWarning::ok:
      break;
  }
  return {};
}

void reset_sharing_warning() {
  g_sharing_warning.store(static_cast<std::uint8_t>(SharingWarning::ok));
}

SharingWarning last_sharing_warning() { return static_cast<SharingWarning>(g_sharing_warning.load()); }

std::optional<std::string> note_sharing_situation(const PresenterWindowFacts& facts, std::uint32_t canvas_width,
                                                  std::uint32_t canvas_height) {
  const auto situation = decide_sharing_warning(facts, canvas_width, canvas_height);
  // The exchange comes before the early return so that ok is recorded too. The sequence minimized,
  // minimized, ok, minimized gives text, nothing, nothing, text; going from minimized straight to
  // tooSmall also warns.
  const auto previous =
      static_cast<SharingWarning>(g_sharing_warning.exchange(static_cast<std::uint8_t>(situation)));
  if (situation == SharingWarning::ok || previous == situation) return std::nullopt;
  return sharing_warning_text(situation, facts, canvas_width, canvas_height);
}

void check_sharing_visibility(const AppHandle& app, std::uint32_t canvas_width, std::uint32_t canvas_height) {
  if (!app) return;
  GtkWindow* window = app->window(kPresenterLabel);
  // Leaving here keeps the stored situation, so a window that comes back still minimized is not
  // reported again unless a reset or another situation came between.
  if (window == nullptr) return;
  // The last fact is fixed at false, so this path never reports hidden.
  const PresenterWindowFacts facts{platform::presenter_minimized(window), platform::presenter_inner_size(window),
                                   false};
  if (auto text = note_sharing_situation(facts, canvas_width, canvas_height)) {
    canvas_log()->warn("{}", *text);
    (void)emit_toast(app, Toast{ToastLevel::Warn, *text});
  }
  // The window buttons belong to the window manager here: nothing to place.
}

}  // namespace brelvano::app
